// SABulkReaderHelper: the select text, its execution and the batch-wise copy into the buffers.
#include "fmdb/StatementHelper/SABulkReaderHelper.h"

#include <cstddef>
#include <new>
#include <string>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/HelperOutOfMemory.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/platform/sqlapi/SAException.h"

// Assembles a select from its parts, runs it, and copies the result batch by batch into column
// vectors that the caller owns. The tables, fields, conditions and buffers are registered first;
// fetch then runs the select itself if no execution has succeeded yet, and each further call
// continues on the same open command. Buffers are matched to result columns by position, so they
// are added in field order. Failures are logged and kept in m_lError, not thrown, for database
// errors and failed allocations alike.
SABulkReaderHelper::SABulkReaderHelper()
    : m_pConnection(nullptr), m_lError(0), m_bExecuted(false) {}

SABulkReaderHelper::~SABulkReaderHelper() = default;

void SABulkReaderHelper::addTable(const char* table) {
    m_selectStatement.AddTable(SAString(table));
}

void SABulkReaderHelper::addField(const char* field, const char* alias) {
    m_selectStatement.AddField(SAString(field), SAString(alias));
}

void SABulkReaderHelper::AddCondition(const char* condition) {
    m_selectStatement.AddCondition(SAString(condition), SA_CondAnd);
}

void SABulkReaderHelper::AddOrderBy(const char* field, SAOrderByType type) {
    m_selectStatement.AddOrderBy(SAString(field), type);
}

void SABulkReaderHelper::AddGroupBy(const char* field) {
    m_selectStatement.AddGroupBy(SAString(field));
}

SAString SABulkReaderHelper::getSqlStatememt() {
    return m_selectStatement.GetSQLStatement();
}

// Only the pointer is kept, so the vector must outlive the fetches. It must also be sized to at
// least BATCH_ROWS beforehand, because rows overwrite existing elements and are not appended.
void SABulkReaderHelper::addBuffer(std::vector<std::string>* buffer) {
    m_vecBuffers.push_back(SFMCallerBuffer::texts(buffer));
}

void SABulkReaderHelper::addBuffer(std::vector<int>* buffer) {
    m_vecBuffers.push_back(SFMCallerBuffer::numbers(buffer));
}

// The fallback connection, used when execute is given null, which is also how fetch calls it.
void SABulkReaderHelper::setConnection(SAConnection* connection) {
    m_pConnection = connection;
}

// Reflects the latest fetch, or an execute that failed since. It is true before anything has run.
bool SABulkReaderHelper::isValid() {
    return m_lError == 0;
}

void SABulkReaderHelper::execute(SAConnection* connection) {
    try {
        // Database errors are handled inside; what arrives here is an allocation that failed,
        // possibly while the error message itself was being built.
        executeSelect(connection);
    } catch (const std::bad_alloc&) {
        Orvofmdb::logOutOfMemory("SABulkReaderHelper::execute");
        m_lError = -1;
    }
}

void SABulkReaderHelper::executeSelect(SAConnection* connection) {
    try {
        m_command.setConnection(connection != nullptr ? connection : m_pConnection);
        // The prefetch size equals the number of rows that one fetch asks for.
        m_command.setOption(SAString("PreFetchRows"), BATCH_ROWS);
        m_command.setCommandText(m_selectStatement.GetSQLStatement(), SA_CmdUnknown);
        m_command.Execute();
        // Set only after Execute has returned, so a first select that failed is tried again by the
        // next fetch.
        m_bExecuted = true;
    } catch (SAException& e) {
        SAString sql;
        m_command.GetCurrentSql(sql);
        const std::string text =
            Orvofmdb::CFMDBTools::getDBErrMsg(e, "SABulkReaderHelper::execute");
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "SABulkReaderHelper::execute, %s, sql:%s", text.c_str(),
                   sql.GetMultiByteChars());
        m_lError = -1;
    }
}

// Guards the raw-pointer copy in fetchBatch, which may write BATCH_ROWS elements per column: a
// vector one element short is refused. It runs on every fetch, since the caller can resize a
// vector in between. The log counts buffers from 1, so index 0 appears as buffer 1.
bool SABulkReaderHelper::buffersHoldABatch() const {
    const std::size_t count = m_vecBuffers.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t size = m_vecBuffers[k].size();
        if (size < static_cast<std::size_t>(BATCH_ROWS)) {
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "SABulkReaderHelper::fetch, buffer %d holds %zu elements, fewer than the "
                       "%d rows of a batch",
                       static_cast<int>(k + 1), size, BATCH_ROWS);
            return false;
        }
    }
    return true;
}

int SABulkReaderHelper::fetch() {
    try {
        return fetchBatch();
    } catch (const std::bad_alloc&) {
        Orvofmdb::logOutOfMemory("SABulkReaderHelper::fetch");
        m_lError = -1;
        return -1;
    }
}

int SABulkReaderHelper::fetchBatch() {
    // Clears an earlier failure, so one bad batch does not condemn the calls after it.
    m_lError = 0;
    if (!buffersHoldABatch()) {
        m_lError = -1;
        return -1;
    }
    if (!m_bExecuted) {
        execute(nullptr);
        if (m_lError != 0)
            return -1;
    }
    int rows = 0;
    try {
        // A statement without a result set gives 0 with no error recorded, which the caller can
        // tell from the -1 of a failure.
        if (!m_command.isResultSet())
            return 0;
        // Where each column goes, taken afresh: the caller may have grown a vector since.
        const std::size_t columns = m_vecBuffers.size();
        // These pointers hold for this call only, as resizing a vector may move its elements.
        // Exactly one of the two is set for each column, and that choice selects text or number.
        m_vecTargets.resize(columns);
        for (std::size_t k = 0; k < columns; ++k) {
            const SFMCallerBuffer& buffer = m_vecBuffers[k];
            sqlapi::driver::ColumnTarget& target = m_vecTargets[k];
            const bool text = buffer.m_iKind == SFMCallerBuffer::BUFFER_TEXT;
            target.m_pTexts = text ? buffer.m_pTexts->data() : nullptr;
            target.m_pNumbers = text ? nullptr : buffer.m_pNumbers->data();
        }
        // The texts asString() would give, copied once, straight from the engine into the
        // buffers, a batch at a time.
        rows = m_command.FetchRows(m_vecTargets.data(), static_cast<int>(columns), BATCH_ROWS);
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "SABulkReaderHelper::fetch>>ErrorClass:%d, NativeError:%d, ErrPos:%d, "
                   "Message:%s",
                   static_cast<int>(e.ErrClass()), e.ErrNativeCode(), e.ErrPos(),
                   e.ErrText().GetMultiByteChars());
        // The row count is dropped on failure, so the caller must not read the buffers as a valid
        // batch.
        m_lError = -1;
        return -1;
    }
    return rows;
}
