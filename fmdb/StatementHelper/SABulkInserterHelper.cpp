// SABulkInserterHelper: binding the caller's column vectors into one batch, its timing line and
// status.
#include "fmdb/StatementHelper/SABulkInserterHelper.h"

#include <ace/Time_Value.h>

#include <climits>
#include <cstddef>
#include <new>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/HelperOutOfMemory.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/os/SystemTime.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/TableLockOrder.h"

namespace {

constexpr const char* kOperation = "SABulkInserterHelper::execute";
constexpr int kNativeCode3621 = 3621;
// Batches of at least this many rows log their time.
constexpr int kTimedRows = 1000;

// A vector's size fits a long on every word size (it is at most PTRDIFF_MAX, and ptrdiff_t is a
// long on both Linux ABIs).
long capacityOf(const SFMCallerBuffer& buffer) {
    static_assert(sizeof(std::ptrdiff_t) <= sizeof(long), "a vector size must fit a long");
    return static_cast<long>(buffer.size());
}

}  // namespace

SABulkInserterHelper::SABulkInserterHelper()
    : m_lCapacity(-1), m_pConnection(nullptr), m_lStatus(-1) {}

SABulkInserterHelper::~SABulkInserterHelper() = default;

void SABulkInserterHelper::setTable(const char* table) {
    m_strTableName = table != nullptr ? table : "";
}

std::string SABulkInserterHelper::getTableName() const {
    return m_strTableName;
}

void SABulkInserterHelper::addBuffer(std::vector<std::string>* buffer) {
    m_vecBuffers.push_back(SFMCallerBuffer::texts(buffer));
    if (m_lCapacity == -1)
        m_lCapacity = capacityOf(m_vecBuffers.back());
}

void SABulkInserterHelper::addBuffer(std::vector<int>* buffer) {
    m_vecBuffers.push_back(SFMCallerBuffer::numbers(buffer));
    if (m_lCapacity == -1)
        m_lCapacity = capacityOf(m_vecBuffers.back());
}

void SABulkInserterHelper::setConnection(SAConnection* connection) {
    m_pConnection = connection;
}

void SABulkInserterHelper::setParamSize(SAString& name, int size) {
    m_mapParamSizes[name.str()] = size;
}

int SABulkInserterHelper::getParamSize(const SAString& name) const {
    auto it = m_mapParamSizes.find(name.str());
    return it != m_mapParamSizes.end() ? it->second : -1;
}

char SABulkInserterHelper::getStatus() const {
    return static_cast<char>(m_lStatus);
}

bool SABulkInserterHelper::buffersHold(int rows) const {
    const std::size_t count = m_vecBuffers.size();
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t size = m_vecBuffers[j].size();
        if (rows > 0 && size < static_cast<std::size_t>(rows)) {
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "SABulkInserterHelper::execute, buffer %d holds %zu elements, fewer than "
                       "the %d rows",
                       static_cast<int>(j), size, rows);
            return false;
        }
    }
    return true;
}

void SABulkInserterHelper::execute(int rows, SAConnection* /*connection*/,
                                   const std::map<std::string, int>& paramSizes) {
    m_lStatus = -1;
    try {
        executeBatch(rows, paramSizes);
    } catch (const std::bad_alloc&) {
        Orvofmdb::logOutOfMemory(kOperation);
        m_lStatus = -1;
    }
}

void SABulkInserterHelper::executeBatch(int rows, const std::map<std::string, int>& paramSizes) {
    if (!buffersHold(rows))
        return;
    if (Orvofmdb::refuseTableHeldByThisThread(kOperation, m_strTableName))
        return;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD_ERR_RETURN_VOID, __FILE__,
                                       __LINE__, kOperation);
    if (!guard)
        return;
    // Read after the guard, which initialises the maintainer on the first call of a process.
    const bool oracle = guard.maintainer()->getDBType() == SA_Oracle_Client;
    try {
        SACommand command(guard.ptr(), SAString(), SA_CmdUnknown);
        // Held from here to the end, released before the command and the connection.
        KTFMTableOperationGuard tableLock(m_strTableName);
        command.SetExecBatch(true);
        command.SetTable(SAString(m_strTableName));
        // The batch room is an int: a larger capacity asks for the largest int, never a wrapped
        // one.
        command.SetBatchMaxRowCount(m_lCapacity > INT_MAX ? INT_MAX
                                                          : static_cast<int>(m_lCapacity));

        // The stored sizes, overridden by the argument's entry for a name in both.
        std::map<std::string, int> sizes = m_mapParamSizes;
        for (const auto& entry : paramSizes)
            sizes[entry.first] = entry.second;
        for (const auto& entry : sizes)
            command.Param(SAString(entry.first)).setParamSize(entry.second);

        const ACE_Time_Value start = fmos::systemTime();
        // Row r is element r of every buffer; the command takes the values straight from them.
        std::vector<sqlapi::driver::ColumnSource> sources(m_vecBuffers.size());
        for (std::size_t j = 0; j < m_vecBuffers.size(); ++j) {
            // A null buffer only passes buffersHold when no row is bound.
            const SFMCallerBuffer& buffer = m_vecBuffers[j];
            sqlapi::driver::ColumnSource& source = sources[j];
            if (buffer.m_iKind == SFMCallerBuffer::BUFFER_INT) {
                source.m_bNumbers = true;
                source.m_pNumbers =
                    buffer.m_pNumbers != nullptr ? buffer.m_pNumbers->data() : nullptr;
            } else {
                source.m_pTexts = buffer.m_pTexts != nullptr ? buffer.m_pTexts->data() : nullptr;
                source.m_bEmptyIsNull = !oracle;
            }
        }
        command.ExecuteRows(sources.data(), static_cast<int>(sources.size()), rows);
        command.SetExecBatch(false);

        if (rows >= kTimedRows) {
            FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB, "CT_BulkInserter:%s,%d/%ld",
                       m_strTableName.c_str(), rows, fmos::elapsedMs(start));
        }
        m_lStatus = 0;
    } catch (SAException& e) {
        Orvofmdb::CFMDBTools::showDBErrMsg(e, kOperation);
        m_lStatus = e.ErrNativeCode() == kNativeCode3621 ? -2 : -1;
    }
}
