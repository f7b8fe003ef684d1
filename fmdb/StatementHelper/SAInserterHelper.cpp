// SAInserterHelper: the one-row insert with its statement text, bindings and status.
#include "fmdb/StatementHelper/SAInserterHelper.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/HelperOutOfMemory.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAString.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"
#include "fmdb/table_operation_lock/OperationGuardState.h"
#include "fmdb/table_operation_lock/TableLockOrder.h"

namespace {

constexpr const char* kOperation = "SAInserterHelper::execute";
constexpr int kNativeCode3621 = 3621;
constexpr const char* kUtf8IsNull = "UTF8 is null";

// The statement text of the last row this thread inserted, with the table and the count of
// values it was built for: rows come one helper each, mostly into the same table, and the text
// is the key of the connection's kept command, so it is built again only when either changes.
// With it the table's operation lock, whose entry with the lock manager it keeps from row to
// row, so that taking the table looks no name up.
struct SLastText {
    bool m_bValid = false;  // false while it is being rebuilt (an allocation may throw)
    std::string m_strTable;
    std::size_t m_nValues = 0;
    SAString m_text;
    std::optional<KTFMTableOperationLock> m_lock;  // of m_strTable
    // The kept command of m_text on the connection it was last taken from, with that
    // connection's keptCommandsGeneration then: used again while both still match.
    const SAConnection* m_pKeptOn = nullptr;
    unsigned long m_nKeptGeneration = 0;
    SACommand* m_pKept = nullptr;
    // The row's values as the command binds them, m_nValues of them.
    std::vector<sqlapi::driver::BoundValue> m_vecBound;
};
thread_local SLastText t_lastText;

// The connection's kept command of the thread's last text, looked up by the text only when the
// connection is another one or may have destroyed the command found last.
SACommand& keptCommandOf(SLastText& last, SAConnection& connection) {
    if (last.m_pKept == nullptr || last.m_pKeptOn != &connection ||
        last.m_nKeptGeneration != connection.keptCommandsGeneration()) {
        last.m_pKept = nullptr;
        SACommand& command = connection.keptCommand(last.m_text);
        last.m_pKeptOn = &connection;
        last.m_nKeptGeneration = connection.keptCommandsGeneration();
        last.m_pKept = &command;
    }
    return *last.m_pKept;
}

long statusOf(const SAException& e) {
    if (e.ErrNativeCode() == kNativeCode3621)
        return -2;
    if (std::strncmp(e.ErrText().GetMultiByteChars(), kUtf8IsNull, std::strlen(kUtf8IsNull)) == 0)
        return -3;
    return -1;
}

}  // namespace

SAInserterHelper::SAInserterHelper(const SAInserterHelper& other)
    : m_strTableName(other.m_strTableName),
      m_vecMoreValues(other.m_vecMoreValues),
      m_pConnection(other.m_pConnection),
      m_lStatus(other.m_lStatus) {
    copyValuesOf(other);
}

SAInserterHelper& SAInserterHelper::operator=(const SAInserterHelper& other) {
    if (this != &other) {
        m_strTableName = other.m_strTableName;
        m_vecMoreValues = other.m_vecMoreValues;
        copyValuesOf(other);
        m_pConnection = other.m_pConnection;
        m_lStatus = other.m_lStatus;
    }
    return *this;
}

void SAInserterHelper::copyValuesOf(const SAInserterHelper& other) {
    m_nValues = other.m_nValues;
    const std::size_t inPlace = m_nValues < kInlineValues ? m_nValues : kInlineValues;
    for (std::size_t i = 0; i < inPlace; ++i)
        m_aValues[i] = other.m_aValues[i];
}

void SAInserterHelper::appendMore(const SValue& value) {
    m_vecMoreValues.push_back(value);
    ++m_nValues;
}

inline void SAInserterHelper::toBound(const SValue& value, bool oracle,
                                      sqlapi::driver::BoundValue& bound) {
    if (value.m_iKind == VALUE_LONG) {
        bound.m_eType = SA_dtLong;
        bound.m_llInteger = value.m_lNumber;
        return;
    }
    // The caller's text stays valid until execute returns, past the execution.
    const std::size_t length = value.m_pText != nullptr ? std::strlen(value.m_pText) : 0;
    if (length != 0) {
        bound.m_eType = SA_dtString;
        bound.m_pText = value.m_pText;
        bound.m_nLength = length;
    } else if (oracle) {
        bound.m_eType = SA_dtString;
        bound.m_pText = "";
        bound.m_nLength = 0;
    } else {
        bound.m_eType = SA_dtNull;
    }
}

void SAInserterHelper::setConnection(SAConnection* connection) {
    m_pConnection = connection;
}

std::string SAInserterHelper::getTableName() const {
    return m_strTableName;
}

std::string SAInserterHelper::statementText() const {
    static const char kHead[] = "insert into ";
    static const char kValues[] = " values(";
    static const char kPlaceholder[] = ":CruInsert";
    const std::size_t count = m_nValues;
    // Written in place into room for the longest form: a separator, the placeholder and up to
    // 20 digits per value.
    std::string text(
        sizeof kHead + m_strTableName.size() + sizeof kValues + count * (sizeof kPlaceholder + 20),
        '\0');
    char* out = &text[0];
    const auto put = [&out](const char* from, std::size_t length) {
        std::memcpy(out, from, length);
        out += length;
    };
    put(kHead, sizeof kHead - 1);
    put(m_strTableName.data(), m_strTableName.size());
    put(kValues, sizeof kValues - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            *out++ = ',';
        put(kPlaceholder, sizeof kPlaceholder - 1);
        char digits[20];
        char* first = digits + sizeof digits;
        std::size_t n = i;
        do {
            *--first = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        put(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }
    *out++ = ')';
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

void SAInserterHelper::rememberRowStatement() const {
    SLastText& last = t_lastText;
    last.m_bValid = false;
    last.m_pKept = nullptr;
    last.m_text = statementText();
    last.m_vecBound.resize(m_nValues);
    if (!last.m_lock || last.m_strTable != m_strTableName)
        last.m_lock.emplace(m_strTableName);
    last.m_strTable = m_strTableName;
    last.m_nValues = m_nValues;
    last.m_bValid = true;
}

inline SAInserterHelper::SRowStatement SAInserterHelper::cachedRowStatement(
    SAConnection& connection) const {
    SLastText& last = t_lastText;
    if (!last.m_bValid || last.m_nValues != m_nValues || last.m_strTable != m_strTableName)
        rememberRowStatement();
    return SRowStatement{&keptCommandOf(last, connection), &*last.m_lock, last.m_vecBound.data()};
}

void SAInserterHelper::execute(SAConnection* /*connection*/) {
    m_lStatus = -1;
    if (Orvofmdb::refuseTableHeldByThisThread(kOperation, m_strTableName))
        return;
    try {
        executeRow();
    } catch (const std::bad_alloc&) {
        Orvofmdb::logOutOfMemory(kOperation);
        m_lStatus = -1;
    }
}

void SAInserterHelper::executeRow() {
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD_ERR_RETURN_VOID, __FILE__,
                                       __LINE__, kOperation);
    if (!guard)
        return;
    // Read after the guard, which initialises the maintainer on the first call of a process.
    const bool oracle = guard.maintainer()->getDBType() == SA_Oracle_Client;
    try {
        // The connection keeps the command of this text, so its statement is prepared and its
        // parameters found once per connection, not once per row.
        const SRowStatement row = cachedRowStatement(*guard.ptr());
        SACommand& command = *row.m_pCommand;
        const std::size_t count = m_nValues;
        const std::size_t inPlace = count < kInlineValues ? count : kInlineValues;
        for (std::size_t i = 0; i < inPlace; ++i)
            toBound(m_aValues[i], oracle, row.m_pBound[i]);
        for (std::size_t i = inPlace; i < count; ++i)
            toBound(m_vecMoreValues[i - kInlineValues], oracle, row.m_pBound[i]);
        // Holds the table as a guard over the kept lock would (the guards' shared state, without
        // the lock of its own that such a guard leaves unused); released first on every way out,
        // before the connection.
        OperationGuardState<KTFMTableOperationLock> tableLock(row.m_pLock, 0,
                                                              row.m_pLock->registerAndAcquire());
        command.Execute(row.m_pBound, static_cast<int>(count));
        m_lStatus = 0;
    } catch (SAException& e) {
        Orvofmdb::CFMDBTools::showDBErrMsg(e, kOperation);
        m_lStatus = statusOf(e);
    }
}
