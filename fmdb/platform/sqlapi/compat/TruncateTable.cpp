// TruncateTable: empties a table through the engine's DELETE.
#include "fmdb/platform/sqlapi/compat/TruncateTable.h"

namespace sqlapi::compat {

namespace {

std::string quoted(const std::string& name) {
    std::string text = "\"";
    for (char c : name) {
        if (c == '"')
            text += '"';
        text += c;
    }
    return text + "\"";
}

}  // namespace

TruncateTable::TruncateTable(driver::Connection& conn, std::string owner, std::string table)
    : m_conn(conn),
      m_strDelete("DELETE FROM " + (owner.empty() ? std::string() : quoted(owner) + ".") +
                  quoted(table)) {}

std::unique_ptr<driver::Statement> TruncateTable::run() {
    // The server's truncate reports no count, so neither does this one.
    m_conn.prepare(m_strDelete)->execute();
    return nullptr;
}

}  // namespace sqlapi::compat
