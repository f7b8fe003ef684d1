// TruncateTable: empties a table through the engine's DELETE.
#include "fmdb/platform/sqlapi/compat/TruncateTable.h"

#include "fmdb/platform/sqlapi/drivers/DdlText.h"

namespace sqlapi::compat {

TruncateTable::TruncateTable(driver::Connection& conn, std::string owner, std::string table)
    : m_conn(conn), m_strOwner(std::move(owner)), m_strTable(std::move(table)) {}

std::string TruncateTable::deleteSql() {
    // The names as driver.h's Names has them; the table as the catalog finds it when there is
    // no owner to look in.
    if (m_strOwner.empty())
        return "DELETE FROM " + driver::quoteIdentifier(m_conn.storedTableName(m_strTable));
    return "DELETE FROM " + driver::quoteIdentifier(m_conn.unquotedIdentifierCase(m_strOwner)) +
           "." + driver::quoteIdentifier(m_conn.unquotedIdentifierCase(m_strTable));
}

std::unique_ptr<driver::Statement> TruncateTable::run() {
    // The server's truncate reports no count, so neither does this one.
    m_conn.prepare(deleteSql())->execute();
    return nullptr;
}

}  // namespace sqlapi::compat
