// SAInserterHelper: inserts one row into one table on a pooled connection of its own, under the
// table's operation lock, and leaves the outcome in a one-byte status.
//
// Use: setTable, addValue once per column in column order, execute, getStatus. The statement is
//   insert into <table> values(:CruInsert0,:CruInsert1,...)
// with one placeholder per value, bound by position; the table name goes into the text as given.
// A text value bound to a null pointer or an empty text goes in as the empty text on the Oracle
// client and as NULL on every other client.
//
// Ownership: text values are not copied. The helper keeps the caller's pointer, which must stay
// valid and unchanged until execute has returned; a null pointer counts as an empty text. Copies
// of a helper share those pointers. The connection given to setConnection or execute is never
// used: execute always takes its own pooled connection through the connection guard.
//
// Status: -1 before the first execute, while one runs and after a failure; 0 after success; -2
// when the database failed with native code 3621; -3 when its error text begins "UTF8 is null".
// execute throws nothing for a failure of the database or of memory: it logs an SAException
// (showDBErrMsg, "SAInserterHelper::execute") and sets the status, and it turns std::bad_alloc
// into status -1 and the line "SAInserterHelper::execute, out of memory" at level 5, module 16.
//
// Threads: one helper belongs to one thread at a time. Inserts into the same table from other
// threads are serialised by the table operation lock, which is held only around the execution.
//
// Choices made here:
//  - Each value is held as a tagged value (its kind with either a number or a text pointer), so
//    a long and a pointer each keep their full width.
//  - The client type is read once the connection guard has made sure the maintainer is
//    initialised, so the very first insert of a process binds empty texts as later ones do.
//  - The command is the pooled connection's kept command of the statement text
//    (SAConnection::keptCommand), not a new one per execute: rows into the same table with the
//    same number of values reuse its prepared statement and parameter positions, whichever
//    helper inserts them. Every value is bound again before each execution, handed to the
//    command in the form the driver binds (SACommand::Execute(values, count)) rather than
//    through its parameters, which would copy each value twice more. The thread keeps
//    the command with the connection and its keptCommandsGeneration, so that a row on the
//    same connection finds it without comparing the text.
//  - The table lock is taken through a lock the thread keeps for the last table it inserted
//    into, which registers the table as a guard built from the name would, but keeps its entry
//    with the lock manager from row to row (the name is looked up again only after the table
//    was unregistered or the manager made anew).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fmdb/FMDBExport.h"

class KTFMTableOperationLock;
class SACommand;
class SAConnection;
namespace sqlapi::driver {
struct BoundValue;
}

class FMDB_EXPORT SAInserterHelper {
public:
    SAInserterHelper() : m_pConnection(nullptr), m_lStatus(-1) {}
    SAInserterHelper(const SAInserterHelper& other);
    SAInserterHelper& operator=(const SAInserterHelper& other);
    // Inline, as the constructor is: a row is a helper built anew.
    ~SAInserterHelper() = default;

    // Null reads as the empty name. Cleared and appended: a name that fits the room the string
    // has is copied in place (most helpers are new, with an empty name), without the general
    // replace.
    void setTable(const char* table) {
        m_strTableName.clear();
        if (table != nullptr)
            m_strTableName.append(table, std::strlen(table));
    }
    // Inline: a row is a helper built anew, so its values cost no call each.
    void addValue(long value) {
        SValue number;
        number.m_iKind = VALUE_LONG;
        number.m_lNumber = value;
        append(number);
    }
    void addValue(const char* text) {
        SValue value;
        value.m_iKind = VALUE_TEXT;
        value.m_pText = text;
        append(value);
    }
    // Stored only; execute does not use it.
    void setConnection(SAConnection* connection);

    // The low byte of the status: -1, 0, -2 or -3.
    char getStatus() const { return static_cast<char>(m_lStatus); }
    std::string getTableName() const;

    // Inserts the row (again on a second call); the argument is not used.
    void execute(SAConnection* connection);

private:
    enum EValueKind { VALUE_LONG = 0, VALUE_TEXT = 1 };
    // Without initialisers, so that the room for values is not cleared per helper: only the
    // first m_nValues are ever read (or copied).
    struct SValue {
        int m_iKind;  // EValueKind: which of the two the value holds
        union {
            long m_lNumber;       // VALUE_LONG
            const char* m_pText;  // VALUE_TEXT: the caller's text, may be null
        };
    };

    void append(const SValue& value) {
        if (m_nValues < kInlineValues)
            m_aValues[m_nValues++] = value;
        else
            appendMore(value);
    }
    // append once the values in place are used up.
    void appendMore(const SValue& value);
    // Takes other's count of values and those of them held in place (the rest are in
    // m_vecMoreValues, copied as a whole).
    void copyValuesOf(const SAInserterHelper& other);
    // Writes value into bound as the command binds it: a null or empty text is the empty text on
    // the Oracle client and NULL elsewhere.
    static void toBound(const SValue& value, bool oracle, sqlapi::driver::BoundValue& bound);
    // execute once the status is -1; std::bad_alloc passes.
    void executeRow();
    // "insert into <table> values(:CruInsert0,...)"
    std::string statementText() const;
    // The connection's kept command of statementText and the table's operation lock, kept per
    // thread for the last table and count of values they were built for (the command also for
    // the connection it is kept by), with room for the row's values as the command binds them;
    // valid until the thread's next call.
    struct SRowStatement {
        SACommand* m_pCommand;
        KTFMTableOperationLock* m_pLock;
        sqlapi::driver::BoundValue* m_pBound;  // m_nValues of them
    };
    SRowStatement cachedRowStatement(SAConnection& connection) const;
    // Builds the thread's row statement anew for this helper's table and count of values: out of
    // line, since rows mostly find the one they need.
    __attribute__((noinline)) void rememberRowStatement() const;

    std::string m_strTableName;
    // The values in addValue order: the first kInlineValues in place, since a helper is made per
    // row and a row mostly has few columns, so that it costs no allocation; the rest after them.
    static constexpr std::size_t kInlineValues = 8;
    SValue m_aValues[kInlineValues];
    std::size_t m_nValues = 0;
    std::vector<SValue> m_vecMoreValues;
    SAConnection* m_pConnection;
    long m_lStatus;
};
