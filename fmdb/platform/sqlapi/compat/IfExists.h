// IfExists: "if exists (Q) S", S run when Q yields a row. Internal to compat/.
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/compat/DeferredStatement.h"

namespace sqlapi::compat {

class IfExists : public DeferredStatement {
public:
    // query and statement are single statements (see isSingleStatement); conn must outlive this.
    IfExists(driver::Connection& conn, std::string query, std::string statement);

protected:
    // Runs the query to its first row and, only if there is one, the statement, whose result
    // (rows, count) becomes this statement's. Errors of either pass to the caller.
    std::unique_ptr<driver::Statement> run() override;

private:
    driver::Connection& m_conn;
    std::string m_strQuery;
    std::string m_strStatement;
};

}  // namespace sqlapi::compat
