// IfExists: the server's conditional statement on engines without one.
#include "fmdb/platform/sqlapi/compat/IfExists.h"

namespace sqlapi::compat {

IfExists::IfExists(driver::Connection& conn, std::string query, std::string statement)
    : m_conn(conn), m_strQuery(std::move(query)), m_strStatement(std::move(statement)) {}

std::unique_ptr<driver::Statement> IfExists::run() {
    bool found = false;
    {
        // The query's cursor closes before the statement runs: an engine may refuse to change
        // a table (drop a view) that an open cursor still reads.
        std::unique_ptr<driver::Statement> query = m_conn.prepare(m_strQuery);
        query->execute();
        found = query->hasResultSet() && query->next();
    }
    if (!found)
        return nullptr;
    std::unique_ptr<driver::Statement> statement = m_conn.prepare(m_strStatement);
    statement->execute();
    return statement;
}

}  // namespace sqlapi::compat
