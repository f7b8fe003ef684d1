// TestDriver: a driver for tests that wraps the test engine's real driver, forwards everything to
// it and layers a statement record, scripted answers, injected faults and dead connections on top.
//
// Install it for a client type with an RAII scope; the previous driver comes back when the scope
// ends:
//
//     auto scope = fmdbtest::TestDriver::install(SA_Sybase_Client);  // Sybase branches on SQLite
//     scope->answer(Match::exact("select @@version"),
//                   MemoryStatement().addResultSet({"v"}).addRow({"Adaptive Server/15.0"}));
//     scope->inject(Fault::at(FaultPoint::Execute, Match::containing("update t"))
//                       .nth(2).error(1205, "deadlock"));
//     ... run the code under test ...
//     EXPECT_EQ(scope->count("COMMIT"), 1);
//
// Record: one entry per statement execution (its text), a text whose prepare throws (an injected
// fault or the engine's error) at its prepare, "BEGIN", "COMMIT" and "ROLLBACK" for each
// transaction call (also when there is nothing to commit or undo), and "INSERT BATCH <table> <n>"
// for each batch insert of n rows (a batch of up to one chunk, or one taken straight from the
// caller's columns, is one entry) and for each chunk of n rows that a streamed batch writes. DDL
// texts appear as the statements that run them.
//
// Answers: a prepared text that matches an answer gets a copy of its scripted MemoryStatement
// instead of reaching SQLite (no parameters; faults and the record still apply). The first
// matching answer that has uses left wins, so answers given in order script a sequence.
//
// Faults: each fault counts the occurrences that match it at its point and throws an SAException
// (its class, native code, text, position and sub-exceptions, null elements included) at the
// n-th, once, or at every occurrence from the n-th on. What a fault's Match is compared with:
// Connect the database path, Prepare and Execute the statement text, InsertBatch the table name
// (at every batch insert, from columns too, and every chunk written; a fault there undoes the
// streamed batch), Begin, Commit and Rollback the words "BEGIN", "COMMIT" and "ROLLBACK", Describe
// the table name of a table description or existence check. A fault marked rollsBack() first
// undoes the connection's open transaction through the engine's own RAISE(ROLLBACK), as an engine
// does when it gives up a transaction itself (a full disk, an I/O error), so the driver underneath
// finds the transaction ended without its caller's rollback(). Faults apply to the statements and
// connections made after they are injected and to those already open.
//
// Dead connections: killConnections() marks every connection open at that moment dead: isAlive()
// is false, the session's open transaction is lost (rolled back underneath the first time the
// connection is used again), inTransaction() is false, rollback() does nothing, and every other
// call that would reach the engine throws SAException (SA_DBMS_API_Error, kDeadConnectionCode);
// resetStatements() forwards on a live connection and does nothing on a dead one, unrecorded.
// Connections opened later are alive.
//
// The engine underneath is the test engine (TestEngine.h), SQLite or PostgreSQL: connect()
// forwards the parameters with the client type set to the engine's own. Connections hold the
// driver's shared state, so a pool may keep them after the scope has ended; they still record and
// fault.
//
// Threads: every member function may be called from any thread at any time; one mutex guards the
// record, answers and faults. A connection and its statements are used by one thread at a time,
// as the driver contract says.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace fmdbtest {

// Which texts an answer or a fault applies to: exact text, a part of it, or any text.
struct Match {
    std::string m_strText;
    bool m_bSubstring = false;

    static Match exact(std::string text) { return Match{std::move(text), false}; }
    static Match containing(std::string part) { return Match{std::move(part), true}; }
    static Match any() { return Match{std::string(), true}; }
    bool matches(const std::string& text) const {
        return m_bSubstring ? text.find(m_strText) != std::string::npos : text == m_strText;
    }
};

// Where a fault fires.
enum class FaultPoint { Connect, Prepare, Execute, InsertBatch, Begin, Commit, Rollback, Describe };

// A further error attached to an injected exception; nullopt in the list attaches a null element.
struct SubError {
    int m_iNativeCode = 0;
    std::string m_strText;
};

// An injected failure, built by chaining: Fault::at(point, match).nth(2).error(code, text).
struct Fault {
    FaultPoint m_ePoint = FaultPoint::Execute;
    Match m_match = Match::any();
    int m_iOccurrence = 1;      // fires at the n-th matching occurrence, counted from 1
    bool m_bRepeat = false;     // and at every matching occurrence after it
    bool m_bRollsBack = false;  // undoes the connection's open transaction before throwing
    SAErrorClass_t m_eClass = SA_DBMS_API_Error;
    int m_iNativeCode = 0;
    std::string m_strText = "injected fault";
    int m_iErrPos = -1;
    std::vector<std::optional<SubError>> m_vecSubErrors;

    static Fault at(FaultPoint point, Match match = Match::any()) {
        Fault f;
        f.m_ePoint = point;
        f.m_match = std::move(match);
        return f;
    }
    Fault& nth(int occurrence) {
        m_iOccurrence = occurrence;
        return *this;
    }
    Fault& always() {
        m_bRepeat = true;
        return *this;
    }
    Fault& error(int nativeCode, std::string text, SAErrorClass_t errClass = SA_DBMS_API_Error,
                 int errPos = -1) {
        m_iNativeCode = nativeCode;
        m_strText = std::move(text);
        m_eClass = errClass;
        m_iErrPos = errPos;
        return *this;
    }
    Fault& rollsBack() {
        m_bRollsBack = true;
        return *this;
    }
    Fault& sub(int nativeCode, std::string text) {
        m_vecSubErrors.push_back(SubError{nativeCode, std::move(text)});
        return *this;
    }
    Fault& nullSub() {
        m_vecSubErrors.push_back(std::nullopt);
        return *this;
    }
};

class TestDriver : public sqlapi::driver::Driver {
public:
    // Native code of the SAException thrown by a call on a dead connection (SQLite's I/O error,
    // on either engine).
    static constexpr int kDeadConnectionCode = 10;

    // Installs a driver in the registry while it lives and puts the previous one back at its end.
    class Scope {
    public:
        Scope(std::shared_ptr<TestDriver> driver, SAClient_t client);
        ~Scope();
        Scope(Scope&& other) noexcept;
        Scope& operator=(Scope&&) = delete;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        TestDriver& driver() const { return *m_pDriver; }
        TestDriver* operator->() const { return m_pDriver.get(); }
        const std::shared_ptr<TestDriver>& shared() const { return m_pDriver; }
        SAClient_t client() const { return m_eClient; }

    private:
        std::shared_ptr<TestDriver> m_pDriver;
        SAClient_t m_eClient;
        std::shared_ptr<sqlapi::driver::Driver> m_pPrevious;
        bool m_bActive = true;
    };

    // A new test driver serving client until the scope ends.
    static Scope install(SAClient_t client = SA_SQLite_Client);
    // This driver serving one more client (the record, answers and faults are shared).
    static Scope install(std::shared_ptr<TestDriver> driver, SAClient_t client);

    // Wraps the registry's built-in driver of the test engine; throws std::runtime_error when
    // there is none.
    TestDriver();
    ~TestDriver() override;

    const char* name() const override { return "test"; }
    std::unique_ptr<sqlapi::driver::Connection> connect(
        const sqlapi::driver::ConnectParams& params) override;

    // The record, in order.
    std::vector<std::string> statements() const;
    void clear();
    // Entries equal to text / containing part.
    int count(const std::string& text) const;
    int countContaining(const std::string& part) const;

    // Answers matching texts with a copy of script, at most times times (-1: every time).
    void answer(const Match& match, const sqlapi::driver::MemoryStatement& script, int times = -1);
    void clearAnswers();

    // Adds a fault; returns its id for fired().
    int inject(const Fault& fault);
    // How often the fault has fired so far.
    int fired(int id) const;
    void clearFaults();

    // Marks every open connection dead (see above).
    void killConnections();
    // Connections made by this driver and not yet destroyed.
    int openConnections() const;
    // Successful connect() calls so far.
    int connectCount() const;

    struct State;  // shared with the connections and statements it made

private:
    std::shared_ptr<State> m_pState;
};

}  // namespace fmdbtest
