// SADataSource: schema operations whose DDL the connection's driver writes and then runs.
#include "fmdb/platform/sqlapi/SADataSource.h"

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace {

// Common entry of the schema operations: turns the caller's connection into its driver session, or
// throws SAException when the pointer is null or, through driverConnection(), when the connection
// is not open. No SQL has been built or run by then.
sqlapi::driver::Connection& sessionOf(SAConnection* connection) {
    if (connection == nullptr)
        throw SAException(SA_Library_Error, 0, "no connection given");
    return connection->driverConnection();
}

// Runs the DDL through prepare() like any statement, so a wrapping driver sees the text.
void run(sqlapi::driver::Connection& session, const std::string& sql) {
    session.prepare(sql)->execute();
}

}  // namespace

void SADataSource::CreateTable(SATableSchema& schema, SAConnection* connection) {
    sqlapi::driver::Connection& session = sessionOf(connection);
    run(session, session.createTableSql(schema));
}

void SADataSource::DropTable(const SAString& table, SAConnection* connection) {
    sqlapi::driver::Connection& session = sessionOf(connection);
    run(session, session.dropTableSql(table.str()));
}

void SADataSource::CreateIndex(const SAString& index, const SAString& table,
                               ISAList<SAString>* columns, bool unique, bool clustered,
                               SAConnection* connection) {
    sqlapi::driver::Connection& session = sessionOf(connection);
    // Checked after the session, so with both pointers null the caller gets the error about the
    // connection.
    if (columns == nullptr)
        throw SAException(SA_Library_Error, 0, "no index columns given");
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns->Size()));
    // Keeps the list order, which becomes the column order of the index: a list of b, a gives
    // names {b, a}. An empty list is not refused here; the driver receives an empty vector.
    for (int i = 0; i < columns->Size(); ++i)
        names.push_back(columns->Get(i).str());
    run(session, session.createIndexSql(index.str(), table.str(), names, unique, clustered));
}

void SADataSource::DropIndex(const SAString& index, const SAString& table,
                             SAConnection* connection) {
    sqlapi::driver::Connection& session = sessionOf(connection);
    run(session, session.dropIndexSql(index.str(), table.str()));
}

// Runs no DDL through run(); the driver answers directly. A null or closed connection throws
// rather than returning false, so false is never a sign of a missing session.
bool SADataSource::IsTableExist(const SAString& table, SAConnection* connection) {
    return sessionOf(connection).tableExists(table.str());
}
