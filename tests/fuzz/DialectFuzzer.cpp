// Fuzz target of the server-dialect recogniser: any text is either handed on unchanged or
// recognised as one administration statement, which then runs against a scripted session.
// Every text the recognised statement sends on must be one statement: nothing the caller wrote
// may smuggle a second one past the recogniser.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"
#include "fmdb/platform/sqlapi/compat/SqlScanner.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"

namespace {

using sqlapi::driver::BatchRows;
using sqlapi::driver::ColumnInfo;
using sqlapi::driver::MemoryStatement;
using sqlapi::driver::Statement;

// A session that answers every statement with one row and describes every table with two
// columns; it checks each text it is sent.
class ScriptedConnection : public sqlapi::driver::Connection {
public:
    std::unique_ptr<Statement> prepare(const std::string& sql) override {
        if (!sqlapi::compat::isSingleStatement(sql, true)) {
            std::fprintf(stderr, "the recogniser sent on more than one statement: %s\n",
                         sql.c_str());
            std::abort();
        }
        MemoryStatement answer;
        answer.addResultSet({"n"}).addRow({1});
        return std::make_unique<MemoryStatement>(answer);
    }
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    bool inTransaction() const override { return false; }
    bool isAlive() override { return true; }
    void resetStatements() noexcept override {}
    void insertBatch(const std::string&, const BatchRows&) override {}
    std::vector<ColumnInfo> describeTable(const std::string& table) override {
        if (table.empty())
            throw SAException(SA_DBMS_API_Error, 1, "no such table");
        return {ColumnInfo{"id", "INTEGER", -1, false, true},
                ColumnInfo{"text", "VARCHAR(32)", 32, true, false}};
    }
    bool tableExists(const std::string& table) override { return !table.empty(); }
    std::string serverVersion() override { return "scripted 1.0"; }
    std::string unquotedIdentifierCase(const std::string& text) const override { return text; }
    std::string createTableSql(const SATableSchema&) override { return std::string(); }
    std::string dropTableSql(const std::string&) override { return std::string(); }
    std::string createIndexSql(const std::string&, const std::string&,
                               const std::vector<std::string>&, bool, bool) override {
        return std::string();
    }
    std::string dropIndexSql(const std::string&, const std::string&) override {
        return std::string();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sql(reinterpret_cast<const char*>(data), size);
    ScriptedConnection connection;
    std::unique_ptr<Statement> statement = sqlapi::compat::prepareAdminStatement(connection, sql);
    if (!statement)
        return 0;
    try {
        statement->execute();
        do {
            while (statement->next()) {
                for (int c = 0; c < statement->columnCount(); ++c)
                    (void)statement->textValue(c);
            }
        } while (statement->nextResultSet());
    } catch (const SAException&) {
        // A refused statement is an answer, not a fault.
    }
    return 0;
}
