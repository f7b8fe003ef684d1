// The server dialect's administration statements on engines that lack them: truncate table,
// if exists (Q) S, sp_help, select @@version. The catalog sysobjects is not a statement; each
// driver provides it (SQLite as a view, PostgreSQL as a catalog query inside the statement).
#pragma once

#include <memory>
#include <string>

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::compat {

// Recognises sql when it is, as a whole and case-insensitively with free blanks, one of
//   truncate table X           empties X (X a plain name: letters, digits, _ $ #, UTF-8, at most
//                              one owner or database qualifier "a.X" / "a..X"; a name of any
//                              other form is not recognised);
//   if exists (Q) S            runs Q and, when Q yields a row, S (both through conn.prepare);
//   sp_help 'T' / sp_help T    five result sets describing table T;
//   select @@version           one row, one column: conn.serverVersion();
// and returns a statement that does it when executed, else null (the caller then hands sql to
// the engine unchanged). Nothing is run before execute(). The returned statement uses conn,
// which must outlive it. execute() throws SAException for a missing table (truncate table,
// sp_help) and passes on what Q and S throw.
SQLAPI_EXPORT std::unique_ptr<driver::Statement> prepareAdminStatement(driver::Connection& conn,
                                                                       const std::string& sql);

}  // namespace sqlapi::compat
