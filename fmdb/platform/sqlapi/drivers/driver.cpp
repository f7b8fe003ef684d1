// The driver contract's out-of-line destructors, which anchor the interfaces' type information,
// the statement-text check every driver shares, and the gathering batch insert that serves
// drivers without a streaming one.
#include "fmdb/platform/sqlapi/drivers/driver.h"

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::driver {

void checkStatementText(std::string_view sql) {
    const std::size_t nul = sql.find('\0');
    if (nul == std::string_view::npos)
        return;
    throw SAException(SA_Library_Error, 0,
                      "the statement text holds a NUL byte, which would cut it short: refused",
                      static_cast<int>(nul));
}

namespace {

// Keeps every chunk and hands the whole batch to Connection::insertBatch at finish().
class GatheringBatchInsert final : public BatchInsert {
public:
    GatheringBatchInsert(Connection& connection, std::string table)
        : m_connection(connection), m_strTable(std::move(table)) {}

    void write(const BatchRows& rows) override {
        checkOpen();
        m_rows.append(rows);
    }
    void finish() override {
        checkOpen();
        m_bOpen = false;
        m_connection.insertBatch(m_strTable, m_rows);
    }

private:
    void checkOpen() const {
        if (!m_bOpen)
            throw SAException(SA_Library_Error, 0, "the batch insert has ended");
    }
    Connection& m_connection;
    std::string m_strTable;
    BatchRows m_rows;
    bool m_bOpen = true;
};

}  // namespace

Statement::~Statement() = default;
BatchInsert::~BatchInsert() = default;
Connection::~Connection() = default;
Driver::~Driver() = default;

std::unique_ptr<BatchInsert> Connection::beginBatch(const std::string& table) {
    return std::make_unique<GatheringBatchInsert>(*this, table);
}

}  // namespace sqlapi::driver
