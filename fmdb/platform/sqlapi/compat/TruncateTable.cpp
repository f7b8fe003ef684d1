// TruncateTable: empties a table through the engine's DELETE.
#include "fmdb/platform/sqlapi/compat/TruncateTable.h"

#include "fmdb/platform/sqlapi/drivers/DdlText.h"

namespace sqlapi::compat {

TruncateTable::TruncateTable(driver::Connection& conn, std::string owner, std::string table)
    : m_conn(conn),
      m_strDelete("DELETE FROM " +
                  (owner.empty() ? std::string() : driver::quoteIdentifier(owner) + ".") +
                  driver::quoteIdentifier(table)) {}

std::unique_ptr<driver::Statement> TruncateTable::run() {
    // The server's truncate reports no count, so neither does this one.
    m_conn.prepare(m_strDelete)->execute();
    return nullptr;
}

}  // namespace sqlapi::compat
