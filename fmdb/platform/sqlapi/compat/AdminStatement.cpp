// The server dialect's administration statements: recognising them and making their statement.
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"

#include "fmdb/platform/sqlapi/compat/IfExists.h"
#include "fmdb/platform/sqlapi/compat/SpHelp.h"
#include "fmdb/platform/sqlapi/compat/SqlScanner.h"
#include "fmdb/platform/sqlapi/compat/TruncateTable.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"

namespace sqlapi::compat {

namespace {

// truncate table X
std::unique_ptr<driver::Statement> truncateTable(driver::Connection& conn, SqlScanner scan) {
    std::string owner, table;
    if (!scan.keyword("truncate") || !scan.keyword("table") ||
        !scan.plainName(owner, table, true) || !scan.atStatementEnd())
        return nullptr;
    return std::make_unique<TruncateTable>(conn, owner, table);
}

// if exists (Q) S
std::unique_ptr<driver::Statement> ifExists(driver::Connection& conn, SqlScanner scan) {
    std::string_view query;
    if (!scan.keyword("if") || !scan.keyword("exists") || !scan.parenthesised(query))
        return nullptr;
    query = trimBlanks(query);
    const std::string_view statement = trimBlanks(scan.rest());
    // A text that would run more than the two statements (a ';' or a comment cutting a name
    // out of its quotes) is not recognised; the engine then rejects it as a whole.
    if (query.empty() || statement.empty() || !isSingleStatement(query, false) ||
        !isSingleStatement(statement, true))
        return nullptr;
    return std::make_unique<IfExists>(conn, std::string(query), std::string(statement));
}

// sp_help 'T' or sp_help T
std::unique_ptr<driver::Statement> spHelp(driver::Connection& conn, SqlScanner scan) {
    if (!scan.keyword("sp_help"))
        return nullptr;
    std::string owner, table;
    if (!scan.quotedText(table) && !scan.plainName(owner, table, false))
        return nullptr;
    if (table.empty() || !scan.atStatementEnd())
        return nullptr;
    return std::make_unique<SpHelp>(conn, table);
}

// select @@version
std::unique_ptr<driver::Statement> selectVersion(driver::Connection& conn, SqlScanner scan) {
    if (!scan.keyword("select") || !scan.keyword("@@version") || !scan.atStatementEnd())
        return nullptr;
    auto statement = std::make_unique<driver::MemoryStatement>();
    statement->addResultSet({"version"}).addRow({conn.serverVersion()});
    return statement;
}

}  // namespace

std::unique_ptr<driver::Statement> prepareAdminStatement(driver::Connection& conn,
                                                         const std::string& sql) {
    const SqlScanner scan(sql);
    for (auto recognise : {truncateTable, ifExists, spHelp, selectVersion}) {
        if (std::unique_ptr<driver::Statement> statement = recognise(conn, scan))
            return statement;
    }
    return nullptr;
}

}  // namespace sqlapi::compat
