// TruncateTable: "truncate table X" as a delete of every row of X. Internal to compat/.
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/compat/DeferredStatement.h"

namespace sqlapi::compat {

class TruncateTable : public DeferredStatement {
public:
    // owner may be empty; it names the database (schema) that holds table. Both are plain names,
    // written into the delete as driver.h's Names says. conn must outlive the statement.
    TruncateTable(driver::Connection& conn, std::string owner, std::string table);

protected:
    // Empties the table; the engine's error for a missing table passes to the caller.
    std::unique_ptr<driver::Statement> run() override;

private:
    // The statement handed to the engine, made when the statement runs (it may ask the catalog).
    std::string deleteSql();

    driver::Connection& m_conn;
    std::string m_strOwner;
    std::string m_strTable;
};

}  // namespace sqlapi::compat
