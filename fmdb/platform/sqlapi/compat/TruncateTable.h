// TruncateTable: "truncate table X" as a delete of every row of X. Internal to compat/.
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/compat/DeferredStatement.h"

namespace sqlapi::compat {

class TruncateTable : public DeferredStatement {
public:
    // owner may be empty; it names the database (schema) that holds table. Both are plain names
    // and are quoted in the delete all the same. conn must outlive the statement.
    TruncateTable(driver::Connection& conn, std::string owner, std::string table);

    // The statement handed to the engine.
    const std::string& deleteSql() const { return m_strDelete; }

protected:
    // Empties the table; the engine's error for a missing table passes to the caller.
    std::unique_ptr<driver::Statement> run() override;

private:
    driver::Connection& m_conn;
    std::string m_strDelete;
};

}  // namespace sqlapi::compat
