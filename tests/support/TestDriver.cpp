// TestDriver: the forwarding connection and statement wrappers and the shared fault state.
#include "tests/support/TestDriver.h"

#include <stdexcept>
#include <utility>

#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/support/TestEngine.h"

namespace fmdbtest {

using sqlapi::driver::BatchInsert;
using sqlapi::driver::BatchRows;
using sqlapi::driver::BoundValue;
using sqlapi::driver::ColumnInfo;
using sqlapi::driver::Connection;
using sqlapi::driver::ConnectParams;
using sqlapi::driver::MemoryStatement;
using sqlapi::driver::Registry;
using sqlapi::driver::Statement;

// What the driver shares with its connections, statements and batches. Each holds it by
// shared_ptr, so it outlives the driver while a connection is still open, and faults or answers
// added later also reach connections opened before.
struct TestDriver::State {
    struct AnswerEntry {
        Match m_match;
        MemoryStatement m_script;
        // Counts down at each use; an entry at 0 stays in the list but is passed over.
        int m_iRemaining;  // -1: unlimited
    };
    struct FaultEntry {
        int m_iId;
        Fault m_fault;
        // Matching occurrences since the fault was injected; earlier ones do not count.
        int m_iSeen = 0;
        int m_iFired = 0;
        bool m_bSpent = false;
    };

    std::shared_ptr<sqlapi::driver::Driver> m_pInner;

    mutable std::mutex m_mutex;  // guards the three vectors and m_iNextFaultId
    std::vector<std::string> m_vecRecord;
    std::vector<AnswerEntry> m_vecAnswers;
    std::vector<FaultEntry> m_vecFaults;
    int m_iNextFaultId = 1;

    // Atomic rather than guarded by m_mutex, so connections can compare epochs and change the open
    // count without taking the lock.
    std::atomic<long> m_lKillEpoch{0};
    std::atomic<int> m_iOpen{0};
    std::atomic<int> m_iConnects{0};

    void record(std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecRecord.push_back(std::move(entry));
    }

    // Counts this occurrence for every matching fault and throws the first that fires; one that
    // rolls back first undoes the engine's open transaction (when given).
    void checkFault(FaultPoint point, const std::string& text, Connection* engine = nullptr) {
        // The error is built under the lock but thrown after it is released, so the engine
        // statements of a rollback run without holding up other users of the state.
        std::unique_ptr<SAException> pending;
        bool rollBack = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (FaultEntry& entry : m_vecFaults) {
                const Fault& f = entry.m_fault;
                if (entry.m_bSpent || f.m_ePoint != point || !f.m_match.matches(text))
                    continue;
                // Counted even when an earlier fault has already been chosen for this occurrence,
                // so each fault's numbering follows the calls and not the other faults.
                ++entry.m_iSeen;
                // With m_iOccurrence 2, a plain fault fires at the second match only, while a
                // repeating one fires at the second, third and every later match.
                const bool fires = entry.m_iSeen == f.m_iOccurrence ||
                                   (f.m_bRepeat && entry.m_iSeen > f.m_iOccurrence);
                if (!fires || pending)
                    continue;
                ++entry.m_iFired;
                if (!f.m_bRepeat)
                    entry.m_bSpent = true;
                rollBack = f.m_bRollsBack;
                pending = std::make_unique<SAException>(f.m_eClass, f.m_iNativeCode,
                                                        SAString(f.m_strText), f.m_iErrPos);
                // An empty optional becomes a null sub-exception, so a test can place a gap in the
                // list.
                for (const std::optional<SubError>& sub : f.m_vecSubErrors) {
                    pending->AddSubException(
                        sub ? std::make_shared<SAException>(SA_DBMS_API_Error, sub->m_iNativeCode,
                                                            SAString(sub->m_strText))
                            : nullptr);
                }
            }
        }
        if (!pending)
            return;
        // Connect and Rollback pass no engine, so a fault at those points only throws, whatever
        // m_bRollsBack says.
        if (rollBack && engine != nullptr) {
            try {
                // The engine's own RAISE(ROLLBACK), from a temporary trigger made inside the
                // transaction it ends (and undone with it): the driver finds the transaction
                // given up as after a real full disk, not ended by a rollback of its caller.
                if (engine->inTransaction()) {
                    // Prepared on the engine's connection directly, so these helper statements are
                    // neither recorded nor matched against faults.
                    engine->prepare("CREATE TEMP TABLE testdriver_rollback(x)")->execute();
                    engine
                        ->prepare(
                            "CREATE TEMP TRIGGER testdriver_rollback_now BEFORE INSERT ON "
                            "testdriver_rollback BEGIN SELECT RAISE(ROLLBACK, 'given up by "
                            "the engine'); END")
                        ->execute();
                    // This insert is meant to fail: the trigger raises, the engine ends the
                    // transaction, and the exception ends in the catch below.
                    engine->prepare("INSERT INTO testdriver_rollback VALUES(1)")->execute();
                }
            } catch (const SAException&) {
                // The injected error is what the caller sees either way.
            }
        }
        throw SAException(*pending);
    }

    // A copy of the script of the first live answer for text, or null.
    std::unique_ptr<Statement> findAnswer(const std::string& text) {
        // Entries are tried in the order they were added. If an answer limited to two uses is
        // followed by an unlimited one for the same text, the first two prepares get the former
        // and later ones the latter.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (AnswerEntry& entry : m_vecAnswers) {
            if (entry.m_iRemaining == 0 || !entry.m_match.matches(text))
                continue;
            // Unlimited entries hold -1 and are left alone, so they never count down to 0.
            if (entry.m_iRemaining > 0)
                --entry.m_iRemaining;
            // Each prepare gets its own copy, leaving the stored script as it was for the next
            // match.
            return std::make_unique<MemoryStatement>(entry.m_script);
        }
        return nullptr;
    }
};

namespace {

[[noreturn]] void throwDead() {
    throw SAException(SA_DBMS_API_Error, TestDriver::kDeadConnectionCode,
                      "test driver: the connection is dead");
}

class TestConnection;

// Forwards to the engine's statement (or a scripted one); records and faults at execute.
class TestStatement : public Statement {
public:
    // The connection is held by plain reference and used at execute(), so it must outlive the
    // statement.
    TestStatement(std::shared_ptr<TestDriver::State> state, TestConnection& connection,
                  std::unique_ptr<Statement> inner, std::string sql)
        : m_pState(std::move(state)),
          m_connection(connection),
          m_pInner(std::move(inner)),
          m_strSql(std::move(sql)) {}

    // Apart from execute(), every call goes straight to the inner statement, with no kill check,
    // fault or record. A kill after execute() is therefore not noticed while rows are being read,
    // but at the next call that checks.
    int parameterCount() const override { return m_pInner->parameterCount(); }
    std::string parameterName(int index) const override { return m_pInner->parameterName(index); }
    void bind(int index, const BoundValue& value) override { m_pInner->bind(index, value); }

    void execute() override;
    bool hasResultSet() const override { return m_pInner->hasResultSet(); }
    long rowsAffected() const override { return m_pInner->rowsAffected(); }

    int columnCount() const override { return m_pInner->columnCount(); }
    std::string columnName(int column) const override { return m_pInner->columnName(column); }
    bool next() override { return m_pInner->next(); }
    bool nextResultSet() override { return m_pInner->nextResultSet(); }

    SADataType_t columnType(int column) const override { return m_pInner->columnType(column); }
    bool isNull(int column) const override { return m_pInner->isNull(column); }
    long long integerValue(int column) const override { return m_pInner->integerValue(column); }
    double realValue(int column) const override { return m_pInner->realValue(column); }
    std::string_view textValue(int column) const override { return m_pInner->textValue(column); }

private:
    std::shared_ptr<TestDriver::State> m_pState;
    TestConnection& m_connection;
    std::unique_ptr<Statement> m_pInner;
    std::string m_strSql;
};

// Forwards a streamed batch to the engine's; records and faults at every chunk written.
class TestBatchInsert : public BatchInsert {
public:
    // As with a statement, the connection is a plain reference and must outlive the batch.
    TestBatchInsert(std::shared_ptr<TestDriver::State> state, TestConnection& connection,
                    std::unique_ptr<BatchInsert> inner, std::string table)
        : m_pState(std::move(state)),
          m_connection(connection),
          m_pInner(std::move(inner)),
          m_strTable(std::move(table)) {}

    void write(const BatchRows& rows) override;
    void finish() override;

private:
    std::shared_ptr<TestDriver::State> m_pState;
    TestConnection& m_connection;
    std::unique_ptr<BatchInsert> m_pInner;
    std::string m_strTable;
};

// Forwards to the engine's connection; records transaction calls and batches, applies faults and
// the dead state.
class TestConnection : public Connection {
public:
    // The epoch is read through m_pState because the parameter has been moved from by then; this
    // relies on m_pState being declared before m_lEpoch. The engine has already connected when
    // this runs, so a failed connect never raises m_iOpen.
    TestConnection(std::shared_ptr<TestDriver::State> state, std::unique_ptr<Connection> inner)
        : m_pState(std::move(state)),
          m_pInner(std::move(inner)),
          m_lEpoch(m_pState->m_lKillEpoch.load()) {
        ++m_pState->m_iOpen;
    }
    ~TestConnection() override { --m_pState->m_iOpen; }

    // The engine's connection underneath.
    Connection& engine() { return *m_pInner; }

    // Throws when the connection has been killed; the first time also drops its transaction.
    void checkAlive() const {
        if (dead()) {
            loseSession();
            throwDead();
        }
    }

    // A successful prepare records nothing, because TestStatement::execute() records the text at
    // each run. Only a failed prepare is recorded here, as no execute can follow. One prepare with
    // two executes gives two entries, and a failed prepare gives one.
    std::unique_ptr<Statement> prepare(const std::string& sql) override {
        try {
            checkAlive();
            m_pState->checkFault(FaultPoint::Prepare, sql, m_pInner.get());
            // Answers come before the engine, so a scripted statement never reaches it and need
            // not be SQL the engine accepts.
            std::unique_ptr<Statement> inner = m_pState->findAnswer(sql);
            if (!inner)
                inner = m_pInner->prepare(sql);
            return std::make_unique<TestStatement>(m_pState, *this, std::move(inner), sql);
        } catch (...) {
            m_pState->record(sql);
            throw;
        }
    }

    // Recorded before the checks, so an attempt that fails still shows in the record; commit() and
    // rollback() do the same.
    void begin() override {
        m_pState->record("BEGIN");
        checkAlive();
        m_pState->checkFault(FaultPoint::Begin, "BEGIN", m_pInner.get());
        m_pInner->begin();
    }
    void commit() override {
        m_pState->record("COMMIT");
        checkAlive();
        // A fault here throws before the engine commits, so the transaction stays open unless the
        // fault also rolls back.
        m_pState->checkFault(FaultPoint::Commit, "COMMIT", m_pInner.get());
        m_pInner->commit();
    }
    // On a killed connection this returns quietly where begin() and commit() throw: the
    // transaction is lost already, so there is nothing left to undo. An injected fault leaves the
    // engine's transaction open, since it throws before the engine is called.
    void rollback() override {
        m_pState->record("ROLLBACK");
        if (dead()) {
            loseSession();
            return;
        }
        m_pState->checkFault(FaultPoint::Rollback, "ROLLBACK");
        m_pInner->rollback();
    }
    // Noticing the kill here also undoes the engine's transaction, so the answer false holds
    // underneath as well.
    bool inTransaction() const override {
        if (dead()) {
            loseSession();
            return false;
        }
        return m_pInner->inTransaction();
    }
    bool isAlive() override {
        if (dead()) {
            loseSession();
            return false;
        }
        return m_pInner->isAlive();
    }

    void resetStatements() noexcept override {
        if (dead()) {
            loseSession();
            return;
        }
        m_pInner->resetStatements();
    }

    // One entry per batch, not per row: three rows for table t are recorded as "INSERT BATCH t 3".
    void insertBatch(const std::string& table, const BatchRows& rows) override {
        m_pState->record("INSERT BATCH " + table + " " + std::to_string(rows.rowCount()));
        checkAlive();
        m_pState->checkFault(FaultPoint::InsertBatch, table, m_pInner.get());
        m_pInner->insertBatch(table, rows);
    }

    bool takesColumns() const override { return !dead() && m_pInner->takesColumns(); }
    // Writes the same record text and uses the same fault point as insertBatch(), so a test's
    // counts and faults do not depend on which of the two the caller chose.
    void insertColumns(const std::string& table, const sqlapi::driver::ColumnSource* sources,
                       int columns, int rows) override {
        m_pState->record("INSERT BATCH " + table + " " + std::to_string(rows));
        checkAlive();
        m_pState->checkFault(FaultPoint::InsertBatch, table, m_pInner.get());
        m_pInner->insertColumns(table, sources, columns, rows);
    }

    // Opening a batch is neither recorded nor open to a fault; TestBatchInsert::write() does both
    // for each chunk.
    std::unique_ptr<BatchInsert> beginBatch(const std::string& table) override {
        checkAlive();
        return std::make_unique<TestBatchInsert>(m_pState, *this, m_pInner->beginBatch(table),
                                                 table);
    }

    std::vector<ColumnInfo> describeTable(const std::string& table) override {
        checkAlive();
        m_pState->checkFault(FaultPoint::Describe, table, m_pInner.get());
        return m_pInner->describeTable(table);
    }
    // Shares the Describe point with describeTable(), so both calls advance the same fault's count
    // for a table.
    bool tableExists(const std::string& table) override {
        checkAlive();
        m_pState->checkFault(FaultPoint::Describe, table, m_pInner.get());
        return m_pInner->tableExists(table);
    }
    std::string storedTableName(const std::string& table) override {
        checkAlive();
        return m_pInner->storedTableName(table);
    }
    std::string serverVersion() override {
        checkAlive();
        return m_pInner->serverVersion();
    }
    // This and the SQL-building calls below work on a killed connection too: they skip the kill
    // check and are neither recorded nor faulted.
    std::string unquotedIdentifierCase(const std::string& text) const override {
        return m_pInner->unquotedIdentifierCase(text);
    }

    std::string createTableSql(const SATableSchema& schema) override {
        return m_pInner->createTableSql(schema);
    }
    std::string dropTableSql(const std::string& table) override {
        return m_pInner->dropTableSql(table);
    }
    std::string createIndexSql(const std::string& index, const std::string& table,
                               const std::vector<std::string>& columns, bool unique,
                               bool clustered) override {
        return m_pInner->createIndexSql(index, table, columns, unique, clustered);
    }
    std::string dropIndexSql(const std::string& index, const std::string& table) override {
        return m_pInner->dropIndexSql(index, table);
    }

private:
    // A connection opened at epoch 2 dies when a kill raises the driver's epoch to 3; one opened
    // afterwards starts at 3 and lives until the next kill.
    bool dead() const { return m_lEpoch < m_pState->m_lKillEpoch.load(); }
    // A lost session loses its transaction: undo it underneath, once.
    void loseSession() const {
        if (m_bLost)
            return;
        // Set before the attempt, so a rollback that fails is not tried again.
        m_bLost = true;
        try {
            if (m_pInner->inTransaction())
                m_pInner->rollback();
        } catch (const SAException&) {
            // The session is gone either way; closing the connection undoes the rest.
        }
    }

    std::shared_ptr<TestDriver::State> m_pState;
    std::unique_ptr<Connection> m_pInner;
    long m_lEpoch;                 // kill epoch when opened; dead once the driver's epoch passes it
    mutable bool m_bLost = false;  // the lost session's transaction has been undone
};

// Recorded first, so a chunk refused because the batch has ended is still counted. A kill or an
// injected fault drops the inner batch, after which write() and finish() both throw
// SA_Library_Error.
void TestBatchInsert::write(const BatchRows& rows) {
    m_pState->record("INSERT BATCH " + m_strTable + " " + std::to_string(rows.rowCount()));
    if (!m_pInner)
        throw SAException(SA_Library_Error, 0, "the batch insert has ended");
    try {
        m_connection.checkAlive();
        m_pState->checkFault(FaultPoint::InsertBatch, m_strTable, &m_connection.engine());
    } catch (...) {
        m_pInner.reset();  // a failed chunk undoes the batch at once, as the contract says
        throw;
    }
    m_pInner->write(rows);
}

// Adds no record or fault point of its own; after a chunk failed by a kill or a fault it throws,
// so the caller cannot take the batch for complete.
void TestBatchInsert::finish() {
    if (!m_pInner)
        throw SAException(SA_Library_Error, 0, "the batch insert has ended");
    m_pInner->finish();
}

// The order matters: the text is recorded even if the run fails, and a killed connection throws
// before the fault is counted, so dead attempts do not use up occurrences.
void TestStatement::execute() {
    m_pState->record(m_strSql);
    m_connection.checkAlive();
    m_pState->checkFault(FaultPoint::Execute, m_strSql, &m_connection.engine());
    m_pInner->execute();
}

}  // namespace

// install() hands back the driver it replaces, kept so the destructor can restore it. Nested
// scopes for one client must end in reverse order, or an outer driver would be put back too early.
TestDriver::Scope::Scope(std::shared_ptr<TestDriver> driver, SAClient_t client)
    : m_pDriver(std::move(driver)), m_eClient(client) {
    m_pPrevious = Registry::instance().install(m_eClient, m_pDriver);
}

TestDriver::Scope::~Scope() {
    if (m_bActive)
        Registry::instance().install(m_eClient, m_pPrevious);
}

// Clearing m_bActive leaves the restoring to the new scope alone; otherwise the moved-from one
// would put back its emptied m_pPrevious.
TestDriver::Scope::Scope(Scope&& other) noexcept
    : m_pDriver(other.m_pDriver),
      m_eClient(other.m_eClient),
      m_pPrevious(std::move(other.m_pPrevious)),
      m_bActive(other.m_bActive) {
    other.m_bActive = false;
}

TestDriver::Scope TestDriver::install(SAClient_t client) {
    return Scope(std::make_shared<TestDriver>(), client);
}

TestDriver::Scope TestDriver::install(std::shared_ptr<TestDriver> driver, SAClient_t client) {
    return Scope(std::move(driver), client);
}

// The inner driver is looked up by name while constructing, which in install() happens before
// Scope registers this driver.
TestDriver::TestDriver() : m_pState(std::make_shared<State>()) {
    m_pState->m_pInner = Registry::instance().byName(engineName());
    if (!m_pState->m_pInner)
        throw std::runtime_error(std::string("TestDriver: no built-in driver ") + engineName());
}

TestDriver::~TestDriver() = default;

// Connect faults are matched against the database name. The engine gets a copy of the parameters
// with its own client type, so the caller's stay unchanged. m_iConnects rises only after the
// engine has connected, so failed attempts are not counted.
std::unique_ptr<Connection> TestDriver::connect(const ConnectParams& params) {
    m_pState->checkFault(FaultPoint::Connect, params.m_strDatabase);
    ConnectParams engine = params;
    engine.m_eClient = engineClient();
    auto connection =
        std::make_unique<TestConnection>(m_pState, m_pState->m_pInner->connect(engine));
    ++m_pState->m_iConnects;
    return connection;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> TestDriver::statements() const {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    return m_pState->m_vecRecord;
}

// Empties the record only; answers, faults and the connection counters stay.
void TestDriver::clear() {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    m_pState->m_vecRecord.clear();
}

// Compares whole entries: after "INSERT BATCH t 3", counting "INSERT BATCH t" gives 0 here but 1
// in countContaining().
int TestDriver::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    int n = 0;
    for (const std::string& entry : m_pState->m_vecRecord)
        n += entry == text ? 1 : 0;
    return n;
}

int TestDriver::countContaining(const std::string& part) const {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    int n = 0;
    for (const std::string& entry : m_pState->m_vecRecord)
        n += entry.find(part) != std::string::npos ? 1 : 0;
    return n;
}

void TestDriver::answer(const Match& match, const MemoryStatement& script, int times) {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    // Any negative times is stored as -1, the unlimited mark, so -7 becomes -1 while 3 stays 3.
    // With 0 the entry never answers.
    m_pState->m_vecAnswers.push_back(State::AnswerEntry{match, script, times < 0 ? -1 : times});
}

void TestDriver::clearAnswers() {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    m_pState->m_vecAnswers.clear();
}

int TestDriver::inject(const Fault& fault) {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    // Ids start at 1 and go on rising after clearFaults(), so an old id never refers to a newer
    // fault.
    const int id = m_pState->m_iNextFaultId++;
    State::FaultEntry entry;
    entry.m_iId = id;
    entry.m_fault = fault;
    m_pState->m_vecFaults.push_back(std::move(entry));
    return id;
}

// Spent faults stay in the list, so their count can still be read; an unknown or cleared id gives
// 0.
int TestDriver::fired(int id) const {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    for (const State::FaultEntry& entry : m_pState->m_vecFaults)
        if (entry.m_iId == id)
            return entry.m_iFired;
    return 0;
}

void TestDriver::clearFaults() {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    m_pState->m_vecFaults.clear();
}

// Touches no connection itself. Each one already open finds its epoch behind at its next checked
// call, and connections opened later are unaffected.
void TestDriver::killConnections() {
    ++m_pState->m_lKillEpoch;
}

// Killed connections still count until their objects are destroyed.
int TestDriver::openConnections() const {
    return m_pState->m_iOpen.load();
}

int TestDriver::connectCount() const {
    return m_pState->m_iConnects.load();
}

}  // namespace fmdbtest
