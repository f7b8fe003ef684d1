// ConnectionModel: the reference of what one caller's pooled connection must do, in plain C++
// and without a database: the rows of the caller's own id range that the table holds, the
// transaction the connection is in, the batch it is building and the cursors it has open. The
// walk (ConnectionModelTest.cpp) asks it, before every call, whether the call must throw and
// what it must answer, and tells it afterwards what happened.
//
// What the model holds to, on both engines unless said:
// - A transaction sees its own writes; Commit makes them the table's, Rollback drops them.
// - A statement that fails has no effect. On PostgreSQL a failure inside a transaction aborts it
//   (the server refuses everything until the rollback), as does a query of the transaction whose
//   later rows fail, at its execution; on SQLite only the statement fails. A trigger that makes
//   the engine give up the transaction, and an injected fault that rolls back, abort it on both.
//   An aborted transaction: every statement, BeginTrans and Commit throw, Rollback ends it.
// - A batch is one unit: all its rows or none. From its first chunk on it holds the
//   connection's transaction (its own in autocommit, a savepoint in the caller's), and the
//   statements run meanwhile are part of it. Once its transaction ends under it (a Rollback, a
//   failure that aborts it, the connection given back, the session lost) it is broken: its
//   Execute throws and none of its rows stay. A failure that aborted only the batch's part is
//   undone with it: the caller's transaction goes on as before the batch.
// - Giving a connection back ends its transaction, batches and cursors; nothing a former
//   borrower's command does afterwards reaches the next borrower.
// - A session the server ended: every statement throws; nothing of its open transaction stays.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace fmdbmodel {

// The caller's rows: id to value.
using Rows = std::map<long long, long long>;

// The rows in a batch chunk: 1 024, as the command sends them.
constexpr int kChunkRows = 1024;

enum class Txn { None, Open, Aborted };

struct BatchModel {
    std::vector<std::pair<long long, long long>> m_vecUnsent;  // rows closed, not yet sent
    int m_iSent = 0;                                           // rows sent in chunks
    bool m_bBroken = false;                                    // Execute must throw
    bool m_bTxnAborted = false;  // its transaction failed: statements throw until it ends
    bool m_bEnded = false;       // its transaction is gone: statements run outside it
    Rows m_layer;                // the connection's view while chunks are out (sent rows included)

    int buffered() const { return m_iSent + static_cast<int>(m_vecUnsent.size()); }
    void clear() { *this = BatchModel(); }
};

class ConnectionModel {
public:
    explicit ConnectionModel(bool postgresql) : m_bPostgreSQL(postgresql) {}

    bool postgresql() const { return m_bPostgreSQL; }

    // The rows the table must hold in the caller's range.
    const Rows& committed() const { return m_committed; }
    Txn txn() const { return m_eTxn; }
    bool dead() const { return m_bDead; }
    const BatchModel& batch() const { return m_batch; }
    bool batchSent() const { return m_batch.m_iSent > 0; }
    // The batch's chunks are out and its transaction holds the connection.
    bool batchHolds() const { return batchSent() && !m_batch.m_bEnded; }

    // What the connection's statements see: the batch's layer while it holds the connection,
    // the transaction's view inside one, else the table.
    const Rows& view() const {
        if (batchHolds())
            return m_batch.m_layer;
        return m_eTxn == Txn::None ? m_committed : m_txnRows;
    }

    // Whether a statement must throw: the session is gone, or the transaction it would run in
    // (the caller's, or the batch's while it holds the connection) is aborted.
    bool statementMustThrow() const {
        return m_bDead || m_eTxn == Txn::Aborted || (batchHolds() && m_batch.m_bTxnAborted);
    }

    // A statement that succeeded and changed the view as change says.
    template <typename Change>
    void succeeded(Change change) {
        change(mutableView());
    }

    // A statement failed. abortsTxn: the engine gave up the transaction (a trigger, an injected
    // rollback, any failure on PostgreSQL).
    void failed(bool abortsTxn) {
        if (!abortsTxn)
            return;
        if (batchHolds()) {
            // Its own transaction, or its savepoint in the caller's: undoing the batch undoes
            // the failure too, and the caller's transaction goes on as it was before the batch.
            m_batch.m_bBroken = true;
            m_batch.m_bTxnAborted = true;
            return;
        }
        if (m_eTxn == Txn::Open)
            m_eTxn = Txn::Aborted;
    }

    // Whether a failed statement of this kind aborts the transaction it ran in.
    bool failureAborts(bool engineRollsBack) const { return engineRollsBack || m_bPostgreSQL; }

    void beginTrans() {
        m_eTxn = Txn::Open;
        m_txnRows = m_committed;
    }
    // Commit: the transaction's rows become the table's when it was open; an aborted one stays
    // aborted (Commit throws). Returns whether Commit must succeed.
    bool commit() {
        if (m_bDead) {
            const bool had = m_eTxn != Txn::None;
            m_eTxn = Txn::None;
            return !had;
        }
        if (m_eTxn == Txn::Aborted)
            return false;
        if (m_eTxn == Txn::Open)
            m_committed = m_txnRows;
        m_eTxn = Txn::None;
        return true;
    }
    void rollback() {
        m_eTxn = Txn::None;
        m_txnRows.clear();
        endBatchTxn();
    }

    // The session is gone: its transaction with it.
    void sessionEnded() {
        m_bDead = true;
        m_txnRows.clear();
        if (m_eTxn != Txn::None)
            m_eTxn = Txn::Aborted;
        endBatchTxn();
    }

    // Batch rows closed by EndRow. Returns true when this row sends a chunk.
    bool endRow(long long id, long long value) {
        m_batch.m_vecUnsent.emplace_back(id, value);
        return static_cast<int>(m_batch.m_vecUnsent.size()) >= kChunkRows;
    }
    // The chunk went out: the batch takes the view (its own transaction or a savepoint).
    void chunkSent() {
        if (!batchSent()) {
            m_batch.m_layer = view();
            if (statementMustThrow())
                m_batch.m_bBroken = true;
        }
        if (!m_batch.m_bEnded) {
            for (const auto& row : m_batch.m_vecUnsent)
                m_batch.m_layer[row.first] = row.second;
        }
        m_batch.m_iSent += static_cast<int>(m_batch.m_vecUnsent.size());
        m_batch.m_vecUnsent.clear();
    }
    // Whether a batch execution of what is buffered must throw.
    bool batchMustThrow() const {
        return m_batch.m_bBroken || (m_batch.buffered() > 0 && statementMustThrow());
    }
    // The batch executed: its rows (and the statements run while it was out) join the
    // transaction's view or the table.
    void batchExecuted() {
        Rows result = view();
        for (const auto& row : m_batch.m_vecUnsent)
            result[row.first] = row.second;
        m_batch.clear();
        mutableView() = std::move(result);
    }
    // The batch failed or was left: none of it stays, nor the statements run while it was out.
    void batchUndone() { m_batch.clear(); }
    void breakBatch() { m_batch.m_bBroken = true; }

    // A row another connection stored in autocommit.
    void storedElsewhere(long long id, long long value) { m_committed[id] = value; }

    // The connection went back to the pool: its transaction and batch are undone. A new
    // lending starts clean.
    void givenBack() {
        m_eTxn = Txn::None;
        m_txnRows.clear();
        m_batch.clear();
        m_bDead = false;
    }

private:
    void endBatchTxn() {
        if (!batchSent())
            return;
        m_batch.m_bBroken = true;
        m_batch.m_bEnded = true;
        m_batch.m_layer.clear();
    }

    Rows& mutableView() {
        if (batchHolds())
            return m_batch.m_layer;
        return m_eTxn == Txn::None ? m_committed : m_txnRows;
    }

    bool m_bPostgreSQL;
    Rows m_committed;
    Txn m_eTxn = Txn::None;
    Rows m_txnRows;
    BatchModel m_batch;
    bool m_bDead = false;
};

}  // namespace fmdbmodel
