// The SQLite driver's catalog: the sysobjects view, table descriptions and table existence.
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

namespace sqlapi::sqlite {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares sql with table bound to ?1.
StatementPtr prepareWithName(sqlite3* db, const char* sql, const std::string& table) {
    sqlite3_stmt* raw = nullptr;
    check(db, sqlite3_prepare_v2(db, sql, -1, &raw, nullptr));
    StatementPtr stmt(raw);
    check(db, sqlite3_bind_text64(stmt.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
    return stmt;
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The number after the first '(' of a declared type, or -1.
int declaredLength(const std::string& type) {
    const std::size_t open = type.find('(');
    if (open == std::string::npos)
        return -1;
    std::size_t pos = open + 1;
    while (pos < type.size() && std::isspace(static_cast<unsigned char>(type[pos])))
        ++pos;
    if (pos >= type.size() || !std::isdigit(static_cast<unsigned char>(type[pos])))
        return -1;
    // A length beyond int reads as INT_MAX, on every word size, never as a wrapped number.
    const long long length = std::strtoll(type.c_str() + pos, nullptr, 10);
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// SQLite's own objects start with "sqlite_" in any case; they are not the caller's. NOCASE folds
// the ASCII letters only, as the engine does when it resolves a name.
const char* const kCatalogView =
    "CREATE TEMP VIEW IF NOT EXISTS sysobjects(name, type) AS "
    "SELECT name COLLATE NOCASE, CASE type WHEN 'table' THEN 'U' ELSE 'V' END "
    "FROM main.sqlite_master WHERE type IN ('table', 'view') AND lower(substr(name, 1, 7)) <> "
    "'sqlite_'";

// The stored name of the table or view that table means into stored; false when there is none.
bool findTable(sqlite3* db, const std::string& table, std::string& stored) {
    StatementPtr stmt = prepareWithName(db,
                                        "SELECT name FROM main.sqlite_master WHERE type IN "
                                        "('table', 'view') AND name = ?1 COLLATE NOCASE",
                                        table);
    const int rc = sqlite3_step(stmt.get());
    check(db, rc);
    if (rc != SQLITE_ROW)
        return false;
    stored = columnText(stmt.get(), 0);
    return true;
}

}  // namespace

void installCatalogViews(sqlite3* db) {
    check(db, sqlite3_exec(db, kCatalogView, nullptr, nullptr, nullptr));
}

bool tableExists(sqlite3* db, const std::string& table) {
    std::string stored;
    return findTable(db, table, stored);
}

std::string storedTableName(sqlite3* db, const std::string& table) {
    std::string stored;
    return findTable(db, table, stored) ? stored : table;
}

std::vector<driver::ColumnInfo> describeTable(sqlite3* db, const std::string& table) {
    driver::checkStatementText(table);  // the name goes into the batch's insert texts
    // pragma_table_info finds no table and gives no row alike; the catalog tells them apart.
    if (!tableExists(db, table)) {
        throw SAException(SA_DBMS_API_Error, SQLITE_ERROR, SAString("no such table: " + table));
    }
    StatementPtr stmt = prepareWithName(
        db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1, 'main') ORDER BY cid",
        table);
    std::vector<driver::ColumnInfo> columns;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        driver::ColumnInfo info;
        info.m_strName = columnText(stmt.get(), 0);
        info.m_strType = columnText(stmt.get(), 1);
        info.m_iLength = declaredLength(info.m_strType);
        info.m_bNullable = sqlite3_column_int(stmt.get(), 2) == 0;
        info.m_bPrimaryKey = sqlite3_column_int(stmt.get(), 3) != 0;
        columns.push_back(std::move(info));
    }
    check(db, rc);
    return columns;
}

std::string serverVersion() {
    return std::string("SQLite ") + sqlite3_libversion();
}

}  // namespace sqlapi::sqlite
