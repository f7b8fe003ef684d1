// SpHelp: "sp_help 'T'", the server's description of a table in five result sets. Internal to
// compat/.
//
//   1 Name, Owner, Object_type            one row: T, "main", "user table" or "view"
//   2 Column_name, Type, Length, Prec, Scale, Nulls
//                                         one row a column in table order: the declared type
//                                         without its "(...)", its length (NULL when none),
//                                         precision and scale of NUMERIC/DECIMAL (else NULL),
//                                         Nulls 1 when the column takes NULL, else 0
//   3 Identity, Seed, Increment           empty: the engines here have no identity columns
//   4 index_name, index_description, index_keys          empty
//   5 constraint_type, constraint_name, constraint_keys  empty
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/compat/DeferredStatement.h"

namespace sqlapi::compat {

class SpHelp : public DeferredStatement {
public:
    // conn must outlive the statement.
    SpHelp(driver::Connection& conn, std::string table);

protected:
    // Describes the table through conn.describeTable, which throws SAException for a missing
    // table; the object type comes from the catalog view sysobjects.
    std::unique_ptr<driver::Statement> run() override;

private:
    std::string objectType();

    driver::Connection& m_conn;
    std::string m_strTable;
};

}  // namespace sqlapi::compat
