// A seeded random walk over what callers do with pooled connections and their commands, checked
// step by step against the reference of ConnectionModel.h: which calls must throw, what
// RowsAffected says, and exactly which rows the table holds (read through the engine's own
// client). Several threads walk at once on one database, each in its own id range, through one
// pool.
//
// Bounded in time: FMDB_MODEL_SECONDS (default 60) per engine; FMDB_MODEL_THREADS (default 3)
// walkers; FMDB_MODEL_STEPS (default 80) steps a walk. A failure prints the walk's seed and the
// shortest walk it cuts the failing walk down to; FMDB_MODEL_SEED=<seed> (or --model-seed=<seed>
// on the command line) replays that one walk alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/auto_transaction/CTransGuard.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/model/ConnectionModel.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace {

using fmdbmodel::ConnectionModel;
using fmdbmodel::Rows;
using fmdbmodel::Txn;
using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBTools;

// --- Settings from the environment ---

long envLong(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

// The seed to replay: --model-seed=<n> on the command line, else FMDB_MODEL_SEED.
std::optional<std::uint64_t> replaySeed() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) {
        const std::string flag = "--model-seed=";
        if (arg.compare(0, flag.size(), flag) == 0)
            return std::strtoull(arg.c_str() + flag.size(), nullptr, 10);
    }
    if (const char* text = std::getenv("FMDB_MODEL_SEED"); text != nullptr && *text != '\0')
        return std::strtoull(text, nullptr, 10);
    return std::nullopt;
}

// --- The steps of a walk ---

enum class OpKind {
    Borrow,    // a: 0 FMAutoTransaction, 1 the pool itself
    GiveBack,  // a: 1 keeps the batch command past the lending
    BeginTrans,
    Commit,
    Rollback,
    GuardBegin,  // CTransGuard, begin_tran
    GuardCommit,
    GuardEnd,
    Insert,  // a: command slot
    InsertDuplicate,
    InsertTriggered,  // the trigger makes the engine give up the transaction
    Injected,         // b: 1 the fault rolls the transaction back
    Update,
    Delete,
    OpenCursor,  // b: 1 a later row fails
    Fetch,       // b: rows to read
    Close,
    SetText,
    BatchRows,     // b: rows
    BatchBad,      // b: rows, one of them a duplicate
    BatchExecute,  // b: 0 Execute(), 1 Execute(n), 2 Execute(wrong n)
    BatchLeave,    // SetExecBatch(false)
    DropStale,     // destroys a batch command kept past its lending
    HelperInsert,  // CFMDBTools::ExecuteSQL
    HelperCount,   // CFMDBTools::getRecordCountOfTable
    EndSession,    // PostgreSQL: pg_terminate_backend from a second connection
    OpenBigCursor  // a query of many rows, its first row read; what follows is not followed
};

const char* opName(OpKind kind) {
    static const char* const kNames[] = {
        "Borrow",          "GiveBack",     "BeginTrans", "Commit",       "Rollback",
        "GuardBegin",      "GuardCommit",  "GuardEnd",   "Insert",       "InsertDuplicate",
        "InsertTriggered", "Injected",     "Update",     "Delete",       "OpenCursor",
        "Fetch",           "Close",        "SetText",    "BatchRows",    "BatchBad",
        "BatchExecute",    "BatchLeave",   "DropStale",  "HelperInsert", "HelperCount",
        "EndSession",      "OpenBigCursor"};
    return kNames[static_cast<int>(kind)];
}

struct Op {
    OpKind m_eKind;
    int m_iA = 0;
    int m_iB = 0;
};

std::string describe(const std::vector<Op>& ops) {
    std::ostringstream out;
    for (std::size_t i = 0; i < ops.size(); ++i)
        out << "  " << i << ": " << opName(ops[i].m_eKind) << "(" << ops[i].m_iA << ", "
            << ops[i].m_iB << ")\n";
    return out.str();
}

// A step that did not do what the model says.
struct WalkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) {
    throw WalkFailure(what);
}

std::string errorText(const SAException& e) {
    return std::to_string(e.ErrNativeCode()) + " " + std::string(e.ErrText().GetMultiByteChars());
}

// What the walks share: the pool, the test driver and the engine.
struct WalkContext {
    OrvoDBConnPool* m_pPool = nullptr;
    fmdbtest::TestDriver* m_pDriver = nullptr;
    bool m_bPostgreSQL = false;
    std::string m_strDatabase;
    std::atomic<long> m_nextRange{1};
    // Batch commands kept past their lending, with their connections, destroyed once no walk
    // runs (another thread may hold the connection by then).
    std::mutex m_staleMutex;
    std::vector<std::pair<SAPooledConnection, std::unique_ptr<SACommand>>> m_vecStale;
};

// Ids of one walk: a range of its own, below 2^31 so that asLong() reads them everywhere. A
// step that would need ids beyond the range does nothing.
constexpr long long kRangeWidth = 100000;
constexpr long kRanges = 21000;

// One cursor the model follows.
struct CursorModel {
    bool m_bOpen = false;
    std::vector<std::pair<long long, long long>> m_vecRows;  // what it must yield
    int m_iPos = 0;
    int m_iFailAt = -1;    // the row whose reading fails, or -1
    bool m_bExact = true;  // nothing ran on the connection since it opened
    bool m_bLive = false;  // executed and not closed: on SQLite it may hold a read snapshot
};

// SQLite's answer to a connection that wants the write lock while its own open cursor reads a
// snapshot of the file: when another connection writes meanwhile or has since written, the
// engine refuses at once (SQLITE_BUSY, SQLITE_BUSY_SNAPSHOT) instead of waiting, since waiting
// could not help; the caller may try again once the cursor is closed.
bool isSnapshotRefusal(const SAException& e) {
    return e.ErrNativeCode() == 5 || e.ErrNativeCode() == 517;
}

constexpr int kSlots = 2;

// Statements carrying these comments fail by the test driver's hand, every time; the second
// also rolls back the connection's transaction first, as an engine that gives it up does.
constexpr const char* kInjectedMark = " /* injected fault */";
constexpr const char* kInjectedRollbackMark = " /* injected fault, rolled back */";

// One walk: its lending, commands and guard, the model, and the direct reader of the table.
class Walk {
public:
    Walk(WalkContext& ctx, std::uint64_t seed)
        : m_ctx(ctx), m_model(ctx.m_bPostgreSQL), m_rng(seed) {
        const long range = m_ctx.m_nextRange.fetch_add(1);
        m_lo = range * kRangeWidth;
        m_hi = m_lo + kRangeWidth - 1;
        m_next = m_lo;
        m_direct = fmdbtest::openDirect(m_ctx.m_strDatabase);
    }
    ~Walk() { cleanUp(); }

    // Runs ops (generating count further ones from the seed when generate); on a failure
    // throws WalkFailure naming the step, after which ops holds the steps up to the failing one.
    void run(std::vector<Op>& ops, bool generate, int count) {
        const std::size_t total = generate ? static_cast<std::size_t>(count) : ops.size();
        for (std::size_t i = 0; i < total; ++i) {
            if (generate)
                ops.push_back(next());
            try {
                step(ops[i]);
                checkTable();
            } catch (const WalkFailure& e) {
                ops.resize(i + 1);
                fail("step " + std::to_string(i) + " " + opName(ops[i].m_eKind) + ": " + e.what());
            } catch (const SAException& e) {
                ops.resize(i + 1);
                fail("step " + std::to_string(i) + " " + opName(ops[i].m_eKind) +
                     ": unexpected SAException " + errorText(e));
            }
            ++m_nSteps;
        }
        cleanUp();
        checkTable();
    }

    long steps() const { return m_nSteps; }

private:
    // --- Generation: a step that fits the state, chosen by weight ---
    Op next() {
        const bool held = holding();
        const bool sent = m_model.batchSent();
        std::vector<std::pair<int, Op>> choices;
        auto add = [&](int weight, OpKind kind, int a = 0, int b = 0) {
            choices.push_back({weight, Op{kind, a, b}});
        };
        const int slot = pick(kSlots);
        if (!held) {
            add(10, OpKind::Borrow, pick(2));
            add(1, OpKind::HelperInsert);
            add(1, OpKind::HelperCount);
            if (!m_vecStaleHere.empty())
                add(1, OpKind::DropStale);
        } else {
            const bool batchOpen = m_pBatch != nullptr && m_model.batch().buffered() > 0;
            add(2, OpKind::GiveBack, batchOpen ? pick(2) : 0);
            if (!sent) {
                add(3, OpKind::BeginTrans);
                add(3, OpKind::Commit);
                add(m_model.txn() == Txn::Aborted ? 6 : 2, OpKind::Rollback);
                if (!m_pGuard)
                    add(2, OpKind::GuardBegin);
                else {
                    add(2, OpKind::GuardCommit);
                    add(1, OpKind::GuardEnd);
                }
                add(1, OpKind::InsertTriggered, slot);
            } else {
                add(1, OpKind::Rollback);
            }
            add(8, OpKind::Insert, slot);
            add(2, OpKind::InsertDuplicate, slot);
            add(1, OpKind::Injected, slot, sent ? 0 : pick(2));
            add(2, OpKind::Update, slot);
            add(2, OpKind::Delete, slot);
            add(3, OpKind::OpenCursor, slot, !sent && pick(3) == 0);
            add(1, OpKind::OpenBigCursor, slot);
            add(4, OpKind::Fetch, slot, 1 + pick(3));
            add(1, OpKind::Close, slot);
            add(1, OpKind::SetText, slot);
            static const int kBatchSizes[] = {1, 3, 700, 1024, 1500, 2048};
            add(5, OpKind::BatchRows, 0, kBatchSizes[pick(6)]);
            if (m_model.batch().buffered() == 0)
                add(1, OpKind::BatchBad, 0, kBatchSizes[pick(6)]);
            add(4, OpKind::BatchExecute, 0, pick(3));
            add(1, OpKind::BatchLeave);
            if (!m_vecStaleHere.empty())
                add(1, OpKind::DropStale);
            if (!sent && m_model.txn() != Txn::Open) {
                add(1, OpKind::HelperInsert);
                add(1, OpKind::HelperCount);
            }
            if (m_ctx.m_bPostgreSQL)
                add(1, OpKind::EndSession);
        }
        int total = 0;
        for (const auto& c : choices)
            total += c.first;
        int roll = pick(total);
        for (const auto& c : choices) {
            if (roll < c.first)
                return c.second;
            roll -= c.first;
        }
        return choices.back().second;  // not reached: roll < total
    }

    int pick(int n) { return static_cast<int>(m_rng() % static_cast<std::uint64_t>(n)); }

    // --- The lending ---
    bool holding() const { return m_pooled.ptr() != nullptr; }
    SAConnection& conn() { return *m_pooled.ptr(); }

    void borrow(int how) {
        if (how == 0) {
            m_pAuto = std::make_unique<FMAutoTransaction>(m_ctx.m_pPool, 30);
            if (m_pAuto->getTrans() == nullptr)
                fail("FMAutoTransaction got no connection");
            m_pooled = m_pAuto->getConn();
        } else {
            ACE_Time_Value wait(30);
            m_pTrans = m_ctx.m_pPool->getTransaction(&wait);
            if (m_pTrans == nullptr)
                fail("the pool gave no connection");
            m_pooled = m_pTrans->getConn();
        }
        if (conn().isInTransaction())
            fail("a borrowed connection is in a transaction");
        m_model.givenBack();
        m_iBackendPid = 0;
        if (m_ctx.m_bPostgreSQL) {
            SACommand pid(&conn(), "select pg_backend_pid()");
            pid.Execute();
            if (!pid.FetchNext())
                fail("no backend pid");
            m_iBackendPid = pid.Field(1).asLong();
        }
    }

    void giveBack(bool keepBatch) {
        for (auto& c : m_cursors)
            c = CursorModel();
        for (auto& c : m_commands)
            c.reset();
        m_pGuard.reset();  // rolls back what it began
        if (keepBatch && m_pBatch)
            m_vecStaleHere.push_back({m_pooled, std::move(m_pBatch)});
        m_pBatch.reset();
        m_pooled = SAPooledConnection();
        if (m_pAuto)
            m_pAuto.reset();
        if (m_pTrans) {
            m_ctx.m_pPool->releaseTransaction(*m_pTrans);
            m_pTrans = nullptr;
        }
        m_model.givenBack();
    }

    void cleanUp() {
        if (holding())
            giveBack(false);
        if (!m_vecStaleHere.empty()) {
            std::lock_guard<std::mutex> lock(m_ctx.m_staleMutex);
            for (auto& s : m_vecStaleHere)
                m_ctx.m_vecStale.push_back(std::move(s));
            m_vecStaleHere.clear();
        }
    }

    SACommand& command(int slot) {
        auto& c = m_commands[static_cast<std::size_t>(slot)];
        if (!c)
            c = std::make_unique<SACommand>(&conn());
        return *c;
    }

    // Another statement ran on the connection: what open cursors yield from now on is not
    // followed.
    void touched(int except = -1) {
        for (int i = 0; i < kSlots; ++i) {
            if (i != except)
                m_cursors[static_cast<std::size_t>(i)].m_bExact = false;
        }
    }

    // Sets a slot's text, which closes its cursor.
    SACommand& statement(int slot, const std::string& text) {
        SACommand& c = command(slot);
        c.setCommandText(text.c_str());
        m_cursors[static_cast<std::size_t>(slot)] = CursorModel();
        touched(slot);
        return c;
    }

    // Binds values to c's parameters in order and runs it (a prepare refused by the engine
    // throws at the first bind); checks that it throws exactly when the model says. Returns
    // whether it ran.
    bool runStatement(SACommand& c, std::initializer_list<long long> values, bool mustThrow,
                      bool write = false) {
        const bool mayRefuse = write && snapshotMayRefuse();
        try {
            int index = 0;
            for (const long long value : values)
                c.ParamByIndex(index++).setAsLong() = static_cast<long>(value);
            c.Execute();
        } catch (const SAException& e) {
            if (!mustThrow && !(mayRefuse && isSnapshotRefusal(e)))
                fail("threw " + errorText(e));
            return false;
        }
        if (mustThrow)
            fail("did not throw");
        return true;
    }

    // Whether a cursor other than slot's (any, for -1) is live.
    bool otherCursorLive(int slot) const {
        for (int i = 0; i < kSlots; ++i) {
            if (i != slot && m_cursors[static_cast<std::size_t>(i)].m_bLive)
                return true;
        }
        return false;
    }

    // Whether SQLite may refuse this connection the write lock (isSnapshotRefusal).
    bool snapshotMayRefuse() const {
        if (m_ctx.m_bPostgreSQL || m_model.txn() != Txn::None || m_model.batchHolds())
            return false;
        for (const CursorModel& c : m_cursors) {
            if (c.m_bLive)
                return true;
        }
        return false;
    }

    long long freshId() { return m_next++; }
    // Whether count more fresh ids fit in the range (with room for the single-row steps).
    bool idsLeft(long long count) const { return m_next + count + 1000 <= m_hi; }
    // An id of the view, or -1.
    long long someId() {
        const Rows& view = m_model.view();
        if (view.empty())
            return -1;
        auto it = view.begin();
        std::advance(it, pick(static_cast<int>(view.size())));
        return it->first;
    }

    void insert(int slot, long long id, long long value, const std::string& comment, bool willFail,
                bool aborts) {
        SACommand& c = statement(slot, "insert into m(id, v) values(:1, :2)" + comment);
        const bool mustThrow = willFail || m_model.statementMustThrow();
        if (runStatement(c, {id, value}, mustThrow, true)) {
            expectRows(c, 1);
            m_model.succeeded([&](Rows& rows) { rows[id] = value; });
        } else if (!m_model.statementMustThrow()) {
            m_model.failed(aborts);
        }
    }

    void expectRows(const SACommand& c, long rows) {
        if (c.RowsAffected() != rows)
            fail("RowsAffected " + std::to_string(c.RowsAffected()) + ", the model says " +
                 std::to_string(rows));
    }

    // --- One step ---
    void step(const Op& op) {
        const bool held = holding();
        const bool needsLending =
            op.m_eKind != OpKind::Borrow && op.m_eKind != OpKind::HelperInsert &&
            op.m_eKind != OpKind::HelperCount && op.m_eKind != OpKind::DropStale;
        if (needsLending && !held)
            return;  // a shortened walk: the step does not apply
        const std::size_t slot = static_cast<std::size_t>(op.m_iA % kSlots);
        switch (op.m_eKind) {
            case OpKind::Borrow:
                if (!held)
                    borrow(op.m_iA);
                break;
            case OpKind::GiveBack:
                giveBack(op.m_iA == 1);
                break;
            case OpKind::BeginTrans: {
                if (m_model.batchSent())
                    return;
                touched();
                const bool mustThrow = m_model.txn() != Txn::None || m_model.dead();
                const bool mayRefuse = snapshotMayRefuse();
                try {
                    conn().BeginTrans();
                    if (mustThrow)
                        fail("BeginTrans did not throw in a transaction");
                    m_model.beginTrans();
                } catch (const SAException& e) {
                    if (!mustThrow && !(mayRefuse && isSnapshotRefusal(e)))
                        fail("BeginTrans threw " + errorText(e));
                }
                break;
            }
            case OpKind::Commit: {
                if (m_model.batchSent())
                    return;
                touched();
                const bool dead = m_model.dead();
                const bool hadTxn = m_model.txn() != Txn::None;
                const bool succeeds = m_model.commit();
                try {
                    conn().Commit();
                    if (!succeeds && hadTxn)
                        fail("Commit reported success for a transaction that did not commit");
                } catch (const SAException& e) {
                    if (succeeds && !dead)
                        fail("Commit threw " + errorText(e));
                }
                break;
            }
            case OpKind::Rollback:
                touched();
                try {
                    conn().Rollback();
                } catch (const SAException& e) {
                    if (!m_model.dead())
                        fail("Rollback threw " + errorText(e));
                }
                m_model.rollback();
                break;
            case OpKind::GuardBegin:
                if (m_pGuard || m_model.batchSent() || m_model.txn() != Txn::None)
                    return;
                touched();
                m_pGuard = std::make_unique<Orvofmdb::CTransGuard>(&m_pooled);
                m_pGuard->begin_tran();  // a refusal is logged and swallowed
                m_bGuardBegan =
                    !m_model.dead() && (!snapshotMayRefuse() || conn().isInTransaction());
                if (m_bGuardBegan)
                    m_model.beginTrans();
                break;
            case OpKind::GuardCommit: {
                if (!m_pGuard || m_model.batchSent())
                    return;
                touched();
                const bool hadTxn = m_model.txn() != Txn::None;
                const bool succeeds = m_model.commit();
                const bool committed = m_pGuard->commit_tran();
                if (committed != succeeds && !(m_model.dead() && !hadTxn))
                    fail(std::string("commit_tran answered ") + (committed ? "true" : "false"));
                m_model.rollback();  // the guard rolls back what a failed commit left
                m_pGuard.reset();
                break;
            }
            case OpKind::GuardEnd:
                if (!m_pGuard || m_model.batchSent())
                    return;
                touched();
                m_pGuard.reset();  // rolls back what it began, if it began one
                if (m_bGuardBegan)
                    m_model.rollback();
                break;
            case OpKind::Insert:
                insert(static_cast<int>(slot), freshId(), pick(100), "", false, false);
                break;
            case OpKind::InsertDuplicate: {
                const long long id = someId();
                if (id >= 0)
                    insert(static_cast<int>(slot), id, 7, "", true, m_model.failureAborts(false));
                break;
            }
            case OpKind::InsertTriggered:
                if (m_model.batchSent())
                    return;
                insert(static_cast<int>(slot), freshId(), -1, "", true, true);
                break;
            case OpKind::Injected: {
                const bool rollsBack = op.m_iB == 1 && !m_model.batchSent();
                insert(static_cast<int>(slot), freshId(), 1,
                       rollsBack ? kInjectedRollbackMark : kInjectedMark, true, rollsBack);
                break;
            }
            case OpKind::Update: {
                SACommand& c = statement(static_cast<int>(slot),
                                         "update m set v = v + 1 where id between :1 and :2");
                if (runStatement(c, {m_lo, m_hi}, m_model.statementMustThrow(), true)) {
                    expectRows(c, static_cast<long>(m_model.view().size()));
                    m_model.succeeded([](Rows& rows) {
                        for (auto& r : rows)
                            ++r.second;
                    });
                }
                break;
            }
            case OpKind::Delete: {
                const long long id = pick(2) == 0 ? someId() : freshId();
                SACommand& c = statement(static_cast<int>(slot), "delete from m where id = :1");
                if (runStatement(c, {id}, m_model.statementMustThrow(), true)) {
                    expectRows(c, m_model.view().count(id) ? 1 : 0);
                    m_model.succeeded([&](Rows& rows) { rows.erase(id); });
                }
                break;
            }
            case OpKind::OpenCursor:
                openCursor(static_cast<int>(slot), op.m_iB == 1);
                break;
            case OpKind::OpenBigCursor:
                openBigCursor(static_cast<int>(slot));
                break;
            case OpKind::Fetch:
                fetch(static_cast<int>(slot), op.m_iB);
                break;
            case OpKind::Close:
                if (m_commands[slot])
                    m_commands[slot]->Close();
                m_cursors[slot] = CursorModel();
                break;
            case OpKind::SetText:
                if (m_commands[slot])
                    m_commands[slot]->setCommandText("select 1");
                m_cursors[slot] = CursorModel();
                break;
            case OpKind::BatchRows:
                if (idsLeft(op.m_iB))
                    batchRows(op.m_iB, -1);
                break;
            case OpKind::BatchBad:
                if (m_model.batch().buffered() == 0 && idsLeft(op.m_iB))
                    batchBad(op.m_iB);
                break;
            case OpKind::BatchExecute:
                batchExecute(op.m_iB);
                break;
            case OpKind::BatchLeave:
                if (m_pBatch) {
                    touched();
                    m_pBatch->SetExecBatch(false);
                    m_pBatch.reset();
                    m_model.batchUndone();
                }
                break;
            case OpKind::DropStale:
                dropStale();
                break;
            case OpKind::HelperInsert: {
                if (held && (m_model.batchSent() || m_model.txn() == Txn::Open))
                    return;  // on SQLite it would wait for this walk's own write lock
                const long long id = freshId();
                const int rc = CFMDBTools::ExecuteSQL(
                    "insert into m(id, v) values(" + std::to_string(id) + ", 5)", 1, false);
                if (rc != Orvofmdb::kFMDBSuccess)
                    fail("ExecuteSQL answered " + std::to_string(rc));
                m_model.storedElsewhere(id, 5);
                if (!m_ctx.m_bPostgreSQL && otherCursorLive(-1))
                    m_bSnapshotBehind = true;
                break;
            }
            case OpKind::HelperCount: {
                unsigned int count = 0;
                const int rc = CFMDBTools::getRecordCountOfTable(
                    "m", count,
                    "where id between " + std::to_string(m_lo) + " and " + std::to_string(m_hi));
                if (rc != Orvofmdb::kFMDBSuccess)
                    fail("getRecordCountOfTable answered " + std::to_string(rc));
                if (count != m_model.committed().size())
                    fail("getRecordCountOfTable counted " + std::to_string(count) +
                         ", the model says " + std::to_string(m_model.committed().size()));
                break;
            }
            case OpKind::EndSession:
                endSession();
                break;
        }
        if (holding())
            checkTransactionFlag();
    }

    void checkTransactionFlag() {
        if (m_model.dead() || m_model.batchSent())
            return;
        const bool expected = m_model.txn() != Txn::None;
        if (conn().isInTransaction() != expected)
            fail(std::string("isInTransaction() is ") + (expected ? "false" : "true"));
    }

    void openCursor(int slot, bool failing) {
        const Rows& view = m_model.view();
        std::vector<std::pair<long long, long long>> rows(view.begin(), view.end());
        if (failing && rows.size() < 2)
            failing = false;
        const int failAt = failing ? 1 + pick(static_cast<int>(rows.size()) - 1) : -1;
        SACommand& c = statement(
            slot, failing ? "select id, abs(case when id = :1 then -9223372036854775807 - 1 else "
                            "v end) from m where id between :2 and :3 order by id"
                          : "select id, v from m where id between :1 and :2 order by id");
        bool ran = false;
        if (!failing) {
            ran = runStatement(c, {m_lo, m_hi}, m_model.statementMustThrow());
        } else {
            // The server may report the failing row's error with the first rows already (its
            // plan reads ahead, and so may the client): then Execute throws.
            const bool mustThrow = m_model.statementMustThrow();
            try {
                c.ParamByIndex(0).setAsLong() =
                    static_cast<long>(rows[static_cast<std::size_t>(failAt)].first);
                c.ParamByIndex(1).setAsLong() = static_cast<long>(m_lo);
                c.ParamByIndex(2).setAsLong() = static_cast<long>(m_hi);
                c.Execute();
                ran = true;
            } catch (const SAException& e) {
                if (!mustThrow && !m_model.postgresql())
                    fail("threw " + errorText(e));
                if (!mustThrow)
                    m_model.failed(true);
                return;
            }
            if (mustThrow)
                fail("did not throw");
        }
        if (!ran)
            return;
        CursorModel& cursor = m_cursors[static_cast<std::size_t>(slot)];
        cursor.m_bOpen = true;
        cursor.m_bLive = true;
        cursor.m_vecRows = std::move(rows);
        cursor.m_iFailAt = failAt;
        // On SQLite a query joins the read snapshot of a cursor still open on the connection:
        // rows another connection stored since that cursor began are not in it.
        if (!otherCursorLive(slot))
            m_bSnapshotBehind = false;
        else if (m_bSnapshotBehind)
            cursor.m_bExact = false;
        // The server runs the query to its end at once: a row that fails aborts the
        // transaction now, whether or not the caller reads that far.
        if (failing && m_model.postgresql())
            m_model.failed(true);
    }

    // A cursor left after its first row of 100 000 while the engine still has the rest to
    // give: closing it, running another statement or ending the transaction must cost the
    // transaction nothing, whatever the driver does to stop the query.
    void openBigCursor(int slot) {
        SACommand& c = statement(
            slot, m_ctx.m_bPostgreSQL ? "select g from generate_series(1, 100000) g"
                                      : "with recursive c(x) as (select 1 union all select x + 1 "
                                        "from c where x < 100000) select x from c");
        if (!runStatement(c, {}, m_model.statementMustThrow()))
            return;
        if (!c.FetchNext() || c.Field(1).asLong() != 1)
            fail("the first row of the big query is not 1");
        CursorModel& cursor = m_cursors[static_cast<std::size_t>(slot)];
        cursor.m_bOpen = true;
        cursor.m_bLive = true;
        cursor.m_bExact = false;
    }

    void fetch(int slot, int count) {
        CursorModel& cursor = m_cursors[static_cast<std::size_t>(slot)];
        if (!cursor.m_bOpen)
            return;
        SACommand& c = command(slot);
        for (int i = 0; i < count && cursor.m_bOpen; ++i) {
            if (!cursor.m_bExact) {
                try {
                    if (!c.FetchNext())
                        cursor.m_bOpen = false;
                } catch (const SAException&) {
                    cursor.m_bOpen = false;
                }
                continue;
            }
            const int pos = cursor.m_iPos;
            bool row = false;
            try {
                row = c.FetchNext();
            } catch (const SAException& e) {
                cursor.m_bOpen = false;
                const bool early = m_model.postgresql() && pos < cursor.m_iFailAt;
                if (pos != cursor.m_iFailAt && !early)
                    fail("FetchNext of row " + std::to_string(pos) + " threw " + errorText(e));
                if (!m_model.postgresql())
                    m_model.failed(false);
                return;
            }
            if (pos == cursor.m_iFailAt)
                fail("FetchNext of the failing row " + std::to_string(pos) + " did not throw");
            const bool expected = pos < static_cast<int>(cursor.m_vecRows.size());
            if (row != expected)
                fail("FetchNext of row " + std::to_string(pos) + " answered " +
                     (row ? "true" : "false"));
            if (!row) {
                cursor.m_bOpen = false;
                return;
            }
            const auto& want = cursor.m_vecRows[static_cast<std::size_t>(pos)];
            const long long id = c.Field(1).asLong();
            const long long value = c.Field(2).asLong();
            if (id != want.first || value != want.second)
                fail("row " + std::to_string(pos) + " reads " + std::to_string(id) + "|" +
                     std::to_string(value) + ", the model says " + std::to_string(want.first) +
                     "|" + std::to_string(want.second));
            ++cursor.m_iPos;
        }
    }

    SACommand& batchCommand() {
        if (!m_pBatch) {
            m_pBatch = std::make_unique<SACommand>(&conn());
            m_pBatch->SetExecBatch(true);
            m_pBatch->SetTable("m");
        }
        return *m_pBatch;
    }

    // Closes count rows; the row at index bad (1 or more; -1 for none) repeats an id the view
    // holds, or the batch's first. Returns false when an EndRow threw (the batch is then empty).
    bool batchRows(int count, int bad) {
        SACommand& c = batchCommand();
        touched();
        long long firstId = -1;
        bool doomed = false;  // a chunk holding the repeated id went out
        for (int i = 0; i < count; ++i) {
            long long id = freshId();
            if (i == bad) {
                const long long existing = someId();
                id = existing >= 0 ? existing : firstId;
            }
            if (i == 0)
                firstId = id;
            const long long value = i % 50;
            c.ParamByIndex(0).setAsLong() = static_cast<long>(id);
            c.ParamByIndex(1).setAsLong() = static_cast<long>(value);
            const bool sends = m_model.endRow(id, value);
            const bool holdsBad = bad >= 0 && i >= bad;
            const bool mayThrow =
                doomed ||
                (sends && (holdsBad || m_model.batch().m_bBroken || m_model.statementMustThrow()));
            const bool mayRefuse = sends && !m_model.batchSent() && snapshotMayRefuse();
            try {
                c.EndRow();
            } catch (const SAException& e) {
                if (!mayThrow && !(mayRefuse && isSnapshotRefusal(e)))
                    fail("EndRow of row " + std::to_string(i) + " threw " + errorText(e));
                m_model.batchUndone();
                return false;
            }
            if (sends) {
                m_model.chunkSent();
                if (holdsBad) {
                    doomed = true;
                    m_model.breakBatch();
                }
            }
        }
        return true;
    }

    // A fresh batch with one repeated id: it must fail as a whole.
    void batchBad(int count) {
        count = std::max(count, 2);
        if (!batchRows(count, 1 + pick(count - 1)))
            return;
        m_model.breakBatch();
        try {
            m_pBatch->Execute(m_model.batch().buffered());
        } catch (const SAException&) {
            m_model.batchUndone();
            return;
        }
        fail("Execute of a batch with a repeated id did not throw");
    }

    void batchExecute(int mode) {
        if (!m_pBatch)
            return;
        SACommand& c = *m_pBatch;
        touched();
        const int buffered = m_model.batch().buffered();
        if (mode == 2) {
            try {
                c.Execute(buffered + 1 + pick(1100));
            } catch (const SAException&) {
                return;  // the batch stays as it is
            }
            fail("Execute with a wrong count did not throw");
        }
        const bool mustThrow = m_model.batchMustThrow();
        const bool mayRefuse = !m_model.batchSent() && snapshotMayRefuse();
        try {
            if (mode == 0)
                c.Execute();
            else
                c.Execute(buffered);
        } catch (const SAException& e) {
            if (!mustThrow && !(mayRefuse && isSnapshotRefusal(e)))
                fail("batch Execute of " + std::to_string(buffered) + " rows threw " +
                     errorText(e));
            m_model.batchUndone();
            return;
        }
        if (mustThrow)
            fail("batch Execute of " + std::to_string(buffered) + " rows did not throw");
        expectRows(c, buffered);
        m_model.batchExecuted();
    }

    void dropStale() {
        if (!holding())
            return;
        for (auto it = m_vecStaleHere.begin(); it != m_vecStaleHere.end(); ++it) {
            if (it->first.ptr() == m_pooled.ptr()) {
                it->second.reset();
                m_vecStaleHere.erase(it);
                return;
            }
        }
    }

    void endSession() {
        if (!m_ctx.m_bPostgreSQL || m_iBackendPid == 0 || m_model.dead())
            return;
        const std::string pid = std::to_string(m_iBackendPid);
        m_direct->exec("select pg_terminate_backend(" + pid + ")");
        for (int i = 0; i < 500; ++i) {
            const auto rows =
                m_direct->query("select count(*) from pg_stat_activity where pid = " + pid);
            if (!rows.empty() && rows[0][0].m_strText == "0")
                break;
            ::usleep(2000);
        }
        m_model.sessionEnded();
        touched();
    }

    // The table holds exactly the model's rows in this walk's range.
    void checkTable() {
        const auto rows =
            m_direct->query("select id, v from m where id between " + std::to_string(m_lo) +
                            " and " + std::to_string(m_hi) + " order by id");
        const Rows& want = m_model.committed();
        bool same = rows.size() == want.size();
        auto it = want.begin();
        for (std::size_t i = 0; same && i < rows.size(); ++i, ++it) {
            same = std::strtoll(rows[i][0].m_strText.c_str(), nullptr, 10) == it->first &&
                   std::strtoll(rows[i][1].m_strText.c_str(), nullptr, 10) == it->second;
        }
        if (!same)
            fail("the table holds " + std::to_string(rows.size()) +
                 " rows of the walk, the model " + std::to_string(want.size()));
    }

    WalkContext& m_ctx;
    ConnectionModel m_model;
    std::mt19937_64 m_rng;
    long long m_lo = 0;
    long long m_hi = 0;
    long long m_next = 0;
    std::unique_ptr<fmdbtest::DirectDb> m_direct;
    long m_nSteps = 0;

    std::unique_ptr<FMAutoTransaction> m_pAuto;
    OrvoTransaction* m_pTrans = nullptr;
    SAPooledConnection m_pooled;
    long m_iBackendPid = 0;
    std::unique_ptr<Orvofmdb::CTransGuard> m_pGuard;
    bool m_bGuardBegan = false;  // its begin_tran opened the transaction
    // SQLite: another connection stored rows while a cursor of this one was live, so queries
    // that join that cursor's snapshot do not see them.
    bool m_bSnapshotBehind = false;
    std::unique_ptr<SACommand> m_commands[kSlots];
    CursorModel m_cursors[kSlots];
    std::unique_ptr<SACommand> m_pBatch;
    std::vector<std::pair<SAPooledConnection, std::unique_ptr<SACommand>>> m_vecStaleHere;
};

// --- The test: walks on several threads until the time is up, then the shortest walk ---

// The seed of walk n of thread t in the run seeded run.
std::uint64_t walkSeed(std::uint64_t run, int thread, long n) {
    return run * 1000003ULL + static_cast<std::uint64_t>(thread) * 100003ULL +
           static_cast<std::uint64_t>(n);
}

class ConnectionModelTest : public fmdbtest::DbFixture {
protected:
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config;
        // Each walker holds one lending and a helper takes a second.
        config.m_strConnection = std::to_string(2 * kMaxThreads + 2);
        return config;
    }

    void SetUp() override {
        DbFixture::SetUp();
        m_driver.emplace(fmdbtest::TestDriver::install(SA_SQLite_Client));
        m_driver->driver().inject(Fault::at(FaultPoint::Execute, Match::containing(kInjectedMark))
                                      .always()
                                      .error(1205, "injected deadlock"));
        m_driver->driver().inject(
            Fault::at(FaultPoint::Execute, Match::containing(kInjectedRollbackMark))
                .always()
                .rollsBack()
                .error(1205, "injected deadlock"));
        exec("create table m(id bigint primary key, v integer not null)");
        createAbortingTrigger("m", "NEW.v < 0", "the engine gives the transaction up");
        ASSERT_EQ(CDBMaintain::instance()->Init(0), Orvofmdb::kFMDBSuccess);
        m_ctx.m_pPool = CDBMaintain::instance()->GetDBPool();
        ASSERT_NE(m_ctx.m_pPool, nullptr);
        m_ctx.m_pDriver = &m_driver->driver();
        m_ctx.m_bPostgreSQL = fmdbtest::onPostgreSQL();
        m_ctx.m_strDatabase = dbPath();
    }
    void TearDown() override {
        m_ctx.m_vecStale.clear();
        CDBMaintain::destroy();
        DbFixture::TearDown();
        m_driver.reset();
    }

    // Runs ops alone; the failure's text, or nullopt when the walk passes.
    std::optional<std::string> replay(std::vector<Op> ops) {
        try {
            Walk walk(m_ctx, 0);
            walk.run(ops, false, 0);
        } catch (const WalkFailure& e) {
            m_ctx.m_vecStale.clear();
            return std::string(e.what());
        }
        m_ctx.m_vecStale.clear();
        return std::nullopt;
    }

    // The step kind and check of a failure ("step 12 Commit: Commit threw ..." gives
    // "Commit: Commit threw"), so that shrinking keeps to the same fault.
    static std::string failingKind(const std::string& failure) {
        const std::size_t start = failure.find(' ', failure.find(' ') + 1) + 1;
        std::size_t end = start;
        for (int words = 0; end < failure.size() && words < 3; ++end)
            words += failure[end] == ' ' ? 1 : 0;
        return failure.substr(start, end - start);
    }

    // Cuts ops down, removing ever smaller runs of steps while the walk still fails, for at
    // most 60 s; the failure of the result in *failure.
    std::vector<Op> shrink(std::vector<Op> ops, std::string* failure) {
        const std::string kind = failingKind(*failure);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto timeLeft = [&] { return std::chrono::steady_clock::now() < until; };
        for (std::size_t size = ops.size() / 2; size >= 1 && timeLeft(); size /= 2) {
            bool removed = true;
            while (removed && timeLeft()) {
                removed = false;
                for (std::size_t at = 0; at + size <= ops.size() && timeLeft();) {
                    std::vector<Op> candidate(ops.begin(), ops.begin() + at);
                    candidate.insert(candidate.end(), ops.begin() + at + size, ops.end());
                    const auto why = replay(candidate);
                    if (why && failingKind(*why) == kind) {
                        ops = std::move(candidate);
                        *failure = *why;
                        removed = true;
                    } else {
                        at += size;
                    }
                }
            }
        }
        return ops;
    }

    // Reports a failing walk: its seed, its failure and the shortest walk found.
    void report(std::uint64_t seed, const std::string& failure, const std::vector<Op>& ops) {
        std::string shortFailure = failure;
        std::vector<Op> shortest = ops;
        if (const auto alone = replay(ops)) {
            shortFailure = *alone;
            shortest = shrink(ops, &shortFailure);
        } else
            shortFailure = "(passes when replayed alone: it needs the other walkers)";
        ADD_FAILURE() << "walk seed " << seed << " (FMDB_MODEL_SEED=" << seed
                      << " replays it) failed: " << failure << "\nshortest walk ("
                      << shortest.size() << " steps), " << shortFailure << ":\n"
                      << describe(shortest);
    }

    static constexpr int kMaxThreads = 8;

    std::optional<fmdbtest::TestDriver::Scope> m_driver;
    WalkContext m_ctx;
};

TEST_F(ConnectionModelTest, WalksAgreeWithTheModel) {
    const long steps = envLong("FMDB_MODEL_STEPS", 80);
    if (const auto seed = replaySeed()) {
        std::vector<Op> ops;
        try {
            Walk walk(m_ctx, *seed);
            walk.run(ops, true, static_cast<int>(steps));
        } catch (const WalkFailure& e) {
            m_ctx.m_vecStale.clear();
            report(*seed, e.what(), ops);
        }
        return;
    }
    const int threads =
        static_cast<int>(std::min<long>(envLong("FMDB_MODEL_THREADS", 3), kMaxThreads));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(envLong("FMDB_MODEL_SECONDS", 60));
    const std::uint64_t run = std::random_device()();
    std::cout << "model run seed " << run << ", " << threads << " walkers\n";

    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::atomic<long> totalSteps{0};
    std::mutex failureMutex;
    std::optional<std::uint64_t> failedSeed;
    std::string failure;
    std::vector<Op> failedOps;
    std::vector<std::thread> walkers;
    for (int t = 0; t < threads; ++t) {
        walkers.emplace_back([&, t] {
            for (long n = 0; !stop && std::chrono::steady_clock::now() < deadline &&
                             m_ctx.m_nextRange < kRanges;
                 ++n) {
                const std::uint64_t seed = walkSeed(run, t, n);
                std::vector<Op> ops;
                Walk walk(m_ctx, seed);
                try {
                    walk.run(ops, true, static_cast<int>(steps));
                } catch (const WalkFailure& e) {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!failedSeed) {
                        failedSeed = seed;
                        failure = e.what();
                        failedOps = ops;
                    }
                    stop = true;
                }
                walks += 1;
                totalSteps += walk.steps();
                m_ctx.m_pDriver->clear();  // the record is not read: keep it small
            }
        });
    }
    for (std::thread& w : walkers)
        w.join();
    m_ctx.m_vecStale.clear();
    std::cout << walks << " walks, " << totalSteps << " steps\n";
    if (failedSeed)
        report(*failedSeed, failure, failedOps);
}

}  // namespace
