// The two engines compared call by call: seeded episodes of the library's exported operations
// (the schema and catalog tools, the execution with retries, the filters, the views, the
// temporary and sequence tables, the statement helpers, the ID store, and the caller's own
// statements on pooled connections) with generated names and values, each episode run once on a
// SQLite file and once on a PostgreSQL database. After every call the result, the outputs, the
// fixed log lines, the rows read back and everything the database holds must be the same on
// both; where the engines must differ, the call is covered by a row of kDifferences, which the
// list of engine differences in docs/postgresql.md repeats.
//
// Environment:
//   FMDB_DIFF_SECONDS  how long the search runs (default 60);
//   FMDB_DIFF_SEED     replays the one episode of that seed (printed by a failure);
//   FMDB_DIFF_BASE, FMDB_DIFF_EPISODES  replay a whole run from its first seed (also printed):
//                      the episodes share the pooled connections, so one may depend on those
//                      before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMId2DButil/CFMId2DButil.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEngine.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::DirectDb;
using fmdbtest::Engine;
using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBTools;

namespace {

// ---------------------------------------------------------------------------------------------
// Where the engines must differ. A call that differs between the engines passes only when one
// of its hazards has a row here and, where the row names a SQLSTATE, the server refused the call
// with it; the episode ends there, as the two databases no longer hold the same. The rows
// without a hazard are normalisations applied to every comparison. The list of engine
// differences in docs/postgresql.md is this table.
enum Hazard : unsigned {
    // Each hazard is one bit, so a call can carry several at once and episode() matches them
    // against a row with a bitwise and. An insert holding "bad\xff\xfe" and 2147483648 carries
    // kNotUtf8 | kBeyond32Bits, which is 2 | 4 = 6, and either row may then excuse a difference.
    kNulText = 1u << 0,
    kNotUtf8 = 1u << 1,
    kBeyond32Bits = 1u << 2,
    kOverLength = 1u << 3,
    // transactionAfterFailure() sets this without a condition, because the failing statement is
    // built into that call.
    kAfterFailureInTransaction = 1u << 4,
    // Set by listTables() and dropTempTables() when the generator's model holds a table whose
    // recorded name, stem and lower-case key are not all the same.
    kNameCaseInCatalog = 1u << 5,
    // Set by dropTable() when it picks tbl_cur_alm while m_setViews is not empty.
    kTableUnderAView = 1u << 6,
    // Set by views() when the model no longer holds tbl_cur_alm as the view is about to be made.
    kViewOfAMissingTable = 1u << 7,
};

// One row serves two readers: episode() uses the hazard and the state to decide whether a
// difference may pass, and the test at the end of the file looks for the two texts in the
// document.
struct Difference {
    // A row with 0 shares no bit with a call's hazards, so it can never excuse a difference. Such
    // rows are here to be documented; the normalising itself is done by snapshot(), fixedLog() and
    // the calls.
    unsigned m_uHazard;  // 0: a normalisation applied to every call
    // The SQLSTATE with which the server must refuse the call; null: any difference passes.
    const char* m_pState;
    // The two texts are joined as "- when: why" and looked up in docs/postgresql.md, so a change
    // of wording has to be made in both places. The document is compared with its white space
    // collapsed, so a double space in either text would never be found.
    const char* m_pWhen;
    const char* m_pWhy;
};
// The order of the rows does not matter, as the first one that fits ends the episode with success.
// A row that names a state is narrow: the server's call must have failed with that state. A row
// with a null state lets through whatever difference a call with its hazard shows.
const Difference kDifferences[] = {
    {kNulText, "22021", "a text holding a NUL byte (bound, batched)",
     "refused on PostgreSQL (22021): its texts cannot hold a NUL; SQLite stores it whole"},
    {kNotUtf8, "22021", "a text that is not UTF-8",
     "refused on PostgreSQL (22021): the database is UTF-8; SQLite stores the bytes as given"},
    {kBeyond32Bits, "22003",
     "a whole number beyond 32 bits stored into or compared with an INTEGER column (the "
     "library's long columns and initTempTable's id int among them)",
     "refused on PostgreSQL (22003): INTEGER holds 32 bits there, BIGINT 64; SQLite's hold 64"},
    {kOverLength, nullptr, "a text longer than its column's declared length",
     "refused on PostgreSQL (22001), or cut to the length when only spaces are over: lengths "
     "are enforced there; SQLite ignores them"},
    {kAfterFailureInTransaction, "25P02",
     "a statement after a failed one in the caller's open transaction",
     "refused on PostgreSQL (25P02) until the rollback: the failure aborted the transaction; "
     "SQLite runs it"},
    {kNameCaseInCatalog, nullptr,
     "a listing by name pattern (getFMDbTables, dropTempTable) of a table made by unquoted SQL "
     "in another case than the pattern's",
     "PostgreSQL stores and lists the name in lower case (dropTempTable also lists the lower-case "
     "prefixes), SQLite compares the name as it was written"},
    {kTableUnderAView, "2BP01", "DropTable of a table that a view reads",
     "refused on PostgreSQL (2BP01): the view depends on it; SQLite drops the table and keeps "
     "the view"},
    {kViewOfAMissingTable, "42P01", "createCurAlmTableView while tbl_cur_alm does not exist",
     "refused on PostgreSQL (42P01); SQLite makes the view, which fails when it is read"},
    {0, nullptr, "names read back (catalog listings, column names, log lines)",
     "compared in lower case: PostgreSQL stores an unquoted name in lower case, SQLite as written"},
    {0, nullptr, "reals read back as text",
     "compared as numbers to 15 digits: SQLite writes 1.0e+300 and 0.0, PostgreSQL 1e+300 and 0"},
    {0, nullptr, "rows of a table or query",
     "compared as sets: the engines order rows differently"},
};

// ---------------------------------------------------------------------------------------------
// Small helpers.

std::string lower(std::string text) {
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, inside the range
    // tolower accepts. Names are folded here before they are compared or used as keys of the
    // generator's model.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A value as a C literal, long ones cut, for the failure messages.
std::string show(const std::string& value, std::size_t limit = 48) {
    // The quotes are part of the result, which lets a text "NULL" be told from the bare NULL that
    // snapshot() writes for a null value.
    std::string text = "\"";
    // The limit counts bytes of the value, not of the output, so escapes can make the shown text
    // longer than the limit.
    const std::size_t shown = std::min<std::size_t>(value.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // An escape such as \x00 takes four characters and the terminator, so eight bytes are
            // enough.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            text += buffer;
        } else {
            text += static_cast<char>(c);
        }
    }
    text += '"';
    // The full size makes two cut texts with the same beginning but different lengths compare
    // unequal. Texts of one length that differ only after the limit look alike here, which is why
    // snapshot() adds a hash to them.
    if (shown < value.size())
        text += "...(" + std::to_string(value.size()) + " bytes)";
    return text;
}

// Doubles single quotes and leaves backslashes alone: it's becomes 'it''s'. The result is right
// for a connection that reads backslashes in plain literals as ordinary characters.
std::string quoteLiteral(const std::string& text) {
    std::string literal = "'";
    for (char c : text) {
        // The extra quote goes in before the character itself is copied, so each quote of the text
        // ends up as two.
        if (c == '\'')
            literal += '\'';
        literal += c;
    }
    return literal + "'";
}

// A real's text as a number to 15 digits, so that SQLite's and the server's ways of writing the
// same double compare equal; whole numbers and other texts stay as they are.
std::string canonicalReal(const std::string& text) {
    // A text without a point or an exponent is left as it is, so whole numbers beyond 15 digits
    // lose nothing. SQLite's 0.0 becomes 0, which equals the server's untouched 0, and 1.0e+300
    // and 1e+300 both become 1e+300.
    if (text.find_first_of(".eE") == std::string::npos)
        return text;
    // strtod must use up the whole text. Something like "a.b", or a number with other characters
    // behind it, is returned unchanged instead of being cut to its numeric start.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
        return text;
    char buffer[40];
    // Fifteen digits hide a difference in the last places of a double: a third written as
    // 0.333333333333333 and as 0.3333333333333333 gives the same text.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// Decides from the declared type whether a column's values go through canonicalReal(). Parts of
// names are matched, so "double precision" is caught by "doub" and "NUMERIC(10,2)" by "num", while
// integer, bigint, text and varchar columns match none.
bool isRealType(const std::string& declared) {
    const std::string type = lower(declared);
    return type.find("real") != std::string::npos || type.find("doub") != std::string::npos ||
           type.find("floa") != std::string::npos || type.find("num") != std::string::npos ||
           type.find("dec") != std::string::npos;
}

// Used while generating to predict kNotUtf8. It walks the text one sequence at a time and checks
// that the right number of continuation bytes follows each lead byte.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte; 0 marks a byte that cannot start a sequence, such
        // as a continuation byte, 0xC0, 0xC1 or 0xF5 and above. "\xc3\xa9t" is read as a sequence
        // of two bytes and one of one, while "bad\xff\xfe" stops at index 3.
        std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        // This bound is checked before the continuation bytes are read, so a sequence cut off by
        // the end of the text is refused and the loop below stays inside the text.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The databases: one SQLite file and three server databases (plain; set to
// standard_conforming_strings = off; reached through a server list with a space), each with its
// configuration file. Their pools live as long as the process, so every episode reuses them and
// empties them first.

struct Side {
    std::string m_strName;  // for the messages: "sqlite", "postgresql", ...
    // Decides the driver type in configText() and the way the direct connection is opened, so it
    // must be set before addSide() runs.
    Engine m_eEngine = Engine::SQLite;
    std::string m_strAddress;  // the file, or the server database
    // activate() exports this path as FMDB_CONFIG, which is how the library is switched from one
    // side to another.
    std::string m_strConfigPath;
    // A connection of the test's own beside the library's pool. It empties the database and reads
    // it back, so what a call stored is judged without the operations under test.
    std::unique_ptr<DirectDb> m_pDirect;
};

// The sides differ only in type, library, address and the optional server keys. The pool sizes,
// time-outs, trace level and splitter are the same text for each, so that a difference in
// behaviour does not come from the configuration.
std::string configText(const Side& side, const std::string& serverName,
                       const std::string& serverPort) {
    const bool server = side.m_eEngine == Engine::PostgreSQL;
    std::ostringstream out;
    out << "[/orvo/ifms/fmdb/config]\nconnection = 3\nminconnection = 1\nkeepconnection = 1\n"
           "timeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n\n"
           "[/orvo/ifms/databaseparam/alarm]\ndbname = ALARMDB\n\n[dbserver:ALARMDB]\n"
        << "type = " << (server ? "postgresql" : "sqlite") << "\n"
        << "lib = " << (server ? "pq" : "sqlite3") << "\n"
        << "serviceName = " << side.m_strAddress << "\nuser = fm\npassword_env = FMDBDIFF_PW\n";
    // The name decides for both keys: with an empty name neither is written, whatever port was
    // passed.
    if (!serverName.empty())
        out << "serverName = " << serverName << "\nserverPort = " << serverPort << "\n";
    // The splitter is the comma used by the names stored in fdn_t ("a,b,c") and by the values that
    // fdnCount() filters with.
    out << "busyTimeoutMs = 5000\n\n[system]\nlocalDBServerName = ALARMDB\n\n"
           "[trace]\nlevel = 2\nmodules = all\n\n[host]\nfdnSplitter = ,\n";
    return out.str();
}

// Makes side's configuration the one in force: a fresh maintainer that opens (or finds) its pool.
int activate(const Side& side) {
    ::setenv("FMDB_CONFIG", side.m_strConfigPath.c_str(), 1);
    // The old maintainer has to go before instance() is called again, or the calls would keep
    // running on the previous side's pool. The lock manager is dropped with it, so that no table
    // registration is carried from one database to the other.
    CDBMaintain::destroy();
    KTFMTableOperationLockManager::destory();
    return CDBMaintain::instance()->Init(5);
}

// Drops every table and view, then makes the caller's fixed tables of an episode.
void resetDatabase(DirectDb& db) {
    // The descending order puts 'view' before 'table'. PostgreSQL refuses to drop a table that a
    // view still reads, so the views must go first; indexes need no statement, as they go with
    // their table. SQLite's internal sqlite_ tables cannot be dropped and are left out.
    const auto objects = db.query(
        "select type, name from sqlite_master where type in ('table', 'view') and name not "
        "like 'sqlite_%' order by type desc");
    for (const auto& row : objects) {
        // Names are quoted because earlier episodes leave tables such as dt q and dt"x behind, and
        // on the server also names that an unquoted spelling would fold to another.
        const bool view = row[0].m_strText == "view";
        db.exec(std::string(view ? "DROP VIEW " : "DROP TABLE ") +
                fmdbtest::quotedName(row[1].m_strText));
    }
    // The generator's constructor knows tbl_cur_alm, rc_t and fdn_t with these columns, so both
    // places must be changed together. tbl_fdn_mgr and id_t are not in its model, so knownTable()
    // does not pick them. The texts of fdn_t hold separators, a wildcard, an underscore and a
    // trailing backslash for the filters to meet.
    db.exec(
        "create table tbl_cur_alm(id bigint, s text);"
        "insert into tbl_cur_alm values (1, 'first'), (2, 'second');"
        "create table tbl_fdn_mgr(fdnid bigint, fdnname text);"
        "insert into tbl_fdn_mgr values (5, '*'), (6, 'NE=1');"
        "create table rc_t(MOid bigint); insert into rc_t values (6);"
        "create table id_t(IdType bigint, Id bigint, Timer bigint, Name text);"
        "create table fdn_t(id bigint, s text);"
        "insert into fdn_t values (1, 'a'), (2, 'a,b'), (3, 'a,b,c'), (4, 'x\\'), "
        "(5, 'x\\'' or 1=1 --'), (6, 'a%b'), (7, 'a_b,c')");
}

// Everything the database holds, in a form both engines write alike: each table with its columns
// and its rows as a sorted set, each view and index, names in lower case.
std::string snapshot(DirectDb& db) {
    // Works in two steps: one text is built per object, then the texts are sorted, because the
    // catalogs need not list objects in the same order.
    std::vector<std::string> objects;
    // The catalog is asked in SQLite's terms on both sides, so the direct connection has to answer
    // these queries for the server database as well.
    const auto listed = db.query(
        "select type, name, tbl_name from sqlite_master where type in ('table', 'view', "
        "'index') and name not like 'sqlite_%'");
    for (const auto& row : listed) {
        const std::string& type = row[0].m_strText;
        const std::string& name = row[1].m_strText;
        std::string text = type + " " + lower(name);
        // An index is recorded by its name and its table, and a view by its name alone; their
        // definitions are not part of the comparison.
        if (type == "index")
            text += " on " + lower(row[2].m_strText);
        if (type == "table") {
            // The declared types go no further than the flags in real, because the engines name
            // their types differently. The column names do go into the text, in the order of the
            // table.
            const auto columns =
                db.query("select name, type from pragma_table_info(" + quoteLiteral(name) + ")");
            std::vector<bool> real;
            text += " (";
            for (const auto& column : columns) {
                text += lower(column[0].m_strText) + " ";
                real.push_back(isRealType(column[1].m_strText));
            }
            text += ")";
            std::vector<std::string> rows;
            for (const auto& values : db.query("select * from " + fmdbtest::quotedName(name))) {
                std::string line;
                // Values and flags are matched by position, which holds because select * returns
                // the columns in their declared order. The size check keeps a row with more values
                // than listed columns from reading past the flags.
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const bool isReal = i < real.size() && real[i];
                    // A null is written without quotes and a text with them, so the text "NULL"
                    // and a null value do not compare equal.
                    line += values[i].m_bNull ? std::string("NULL")
                                              : show(isReal ? canonicalReal(values[i].m_strText)
                                                            : values[i].m_strText);
                    // A long text shows only its start: add a digest of the whole.
                    if (!values[i].m_bNull && values[i].m_strText.size() > 48)
                        line += "#" + std::to_string(std::hash<std::string>()(values[i].m_strText));
                    // The separator keeps neighbouring values apart in the line.
                    line += "|";
                }
                rows.push_back(line);
            }
            // Rows are sorted as the engines may return them in different orders. Duplicates stay
            // in the list, so a row that was stored twice on one engine and once on the other
            // still shows.
            std::sort(rows.begin(), rows.end());
            for (const std::string& line : rows)
                text += "\n    " + line;
        }
        objects.push_back(text);
    }
    // The type comes first in each text, so indexes, tables and views stand in groups after the
    // sort.
    std::sort(objects.begin(), objects.end());
    std::string all;
    for (const std::string& text : objects)
        all += "  " + text + "\n";
    return all;
}

// The fixed log lines of a call: every line but the database errors (whose texts are the
// engine's) and the function trace, in lower case, with the timing of the bulk inserter's line cut
// off, and the count of the database errors.
std::string fixedLog(const fmdbtest::TraceCapture& capture) {
    // The result is compared as one string, so the order of the lines counts as well as their
    // level, module and text.
    std::string log;
    int errors = 0;
    for (const auto& entry : capture.entries()) {
        // The text of a database error is left out but the error is counted. An operation that
        // tries twice on one engine and once on the other therefore still differs, in the last
        // line of the result.
        if (entry.m_strText.rfind("dberr:", 0) == 0) {
            ++errors;
            continue;
        }
        // The prefixes below are written in lower case because the line has been folded by then.
        std::string text = lower(entry.m_strText);
        // The function trace of the maintainer follows each engine's own path.
        if (text.rfind("enter ", 0) == 0 || text.rfind("exit ", 0) == 0)
            continue;
        // The cut is made at the last slash. A line without one is kept whole, as rfind then gives
        // npos and substr takes everything.
        if (text.rfind("ct_bulkinserter:", 0) == 0)
            text = text.substr(0, text.rfind('/'));
        // show() keeps the first 48 bytes and adds the total size of a longer line, so a long line
        // is compared by its beginning and its length.
        log += "  L" + std::to_string(entry.m_iLevel) + " M" + std::to_string(entry.m_iModule) +
               " " + show(text) + "\n";
    }
    return log + "  database errors: " + std::to_string(errors) + "\n";
}

// The database errors of a call, for the failure messages.
std::string errorLines(const fmdbtest::TraceCapture& capture) {
    // Takes just the lines that fixedLog() leaves out, with a limit of 400 bytes so that the
    // engine's message can still be read.
    std::string lines;
    for (const std::string& text : capture.texts()) {
        if (text.rfind("dberr:", 0) == 0)
            lines += "  " + show(text, 400) + "\n";
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Calls.

struct Outcome {
    // Not compared. It is asked on the server's side alone, where a row of kDifferences with a
    // state requires that the call has failed.
    bool m_bFailed = false;
    // Compared between the engines, so a call puts its code and its outputs here but not the
    // engine's own wording.
    std::string m_strText;
    std::string m_strError = std::string();  // the text of an exception caught, not compared
};

// The SQLSTATE that the server's error texts begin with ("22003: value ..."), or "".
std::string stateOf(const std::string& text) {
    // Expects five digits or capitals and a colon: "22003: value ..." gives 22003 and "42P01: ..."
    // gives 42P01, while "cannot open" gives an empty string. An empty state in the caller's set
    // does no harm, as no row of kDifferences names one.
    if (text.size() < 6 || text[5] != ':')
        return std::string();
    for (std::size_t i = 0; i < 5; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) &&
            !std::isupper(static_cast<unsigned char>(text[i])))
            return std::string();
    }
    return text.substr(0, 5);
}

// The code always stands in the text, so two different failure codes count as a difference. Code
// 33000 with " count 3" becomes "33000 count 3".
Outcome result(long code, const std::string& more = std::string()) {
    return Outcome{code != Orvofmdb::kFMDBSuccess, std::to_string(code) + more};
}

// A call is generated once and run twice, first on SQLite and then on a server. m_run outlives the
// method that made it, so it holds copies of its values, and it must not change them, or the
// second run would start from other input.
struct Call {
    std::string m_strText;                      // the call as C++, for the messages
    // Worked out while generating, from the values and the model. A hazard does not mean that the
    // call must differ: when both engines agree, it is ignored.
    unsigned m_uHazards = 0;                    // the kDifferences rows it may meet
    // run() looks for these in the trace lines of the call, because a bound value must not be
    // written there. Values standing in the SQL text are left out, as a logged statement may show
    // them.
    std::vector<std::string> m_vecBoundValues;  // values bound as parameters, not in a text
    std::function<Outcome()> m_run;
};

// What the caller's statements on a pooled connection give back; failures as "threw".
template <typename F>
Outcome onPooledConnection(F body) {
    // The transaction object lives inside the try block, so the connection is back in the pool
    // before run() takes its snapshot, whether the body returns or throws. A pool without a free
    // connection also ends in the catch, since getConnPtr() throws SAException then.
    try {
        FMAutoTransaction trans(CDBMaintain::instance()->GetDBPool(), 30);
        SAConnection* connection = trans.getConnPtr()->ptr();
        return body(*connection);
    } catch (const SAException& e) {
        // The engine's wording goes into the field that is not compared; run() takes the SQLSTATE
        // from it.
        return Outcome{true, "threw SAException", e.ErrText().str()};
    }
}

// Int32 and Text8 describe INTEGER and varchar(8) columns. Values for them are drawn from the same
// lists as for Int64 and Text, so numbers and texts that do not fit are generated on purpose and
// marked by hazards().
enum class Col { Int64, Int32, Text, Text8, Real };

struct Column {
    std::string m_strName;
    Col m_eKind;
};

// A table of the episode as the generator knows it: the columns it was made with.
struct TableModel {
    // In the order of the table, as the generated inserts name no columns and rely on the
    // positions.
    std::vector<Column> m_vecColumns;
    // namesFoldDifferently() compares this with the stem to tell whether a catalog listing may
    // differ in case.
    std::string m_strMadeAs = std::string();  // the name as the call that made it wrote it
};

// One value for a column: how it is written as a literal and how it is bound.
struct Value {
    // The kind says which of the fields below counts; Null uses none of them.
    enum Kind { Null, Int, Real, Text } m_eKind = Null;
    long long m_llInt = 0;
    double m_dReal = 0;
    std::string m_strText;
};

// Turns a seed into a list of calls and keeps a model of the tables they should leave behind. The
// model is updated while generating, before anything has run, so it is a forecast and may be wrong
// after a call that fails. That does no harm, as both engines receive the same calls.
class Generator {
public:
    // These entries mirror resetDatabase(). Each name is passed as its own spelling, so the fixed
    // tables do not make namesFoldDifferently() true.
    explicit Generator(std::uint64_t seed) : m_rng(seed) {
        made("tbl_cur_alm", {{{"id", Col::Int64}, {"s", Col::Text}}}, "tbl_cur_alm");
        made("rc_t", {{{"MOid", Col::Int64}}}, "rc_t");
        made("fdn_t", {{{"id", Col::Int64}, {"s", Col::Text}}}, "fdn_t");
    }

    // pick(100) gives 0 to 99, so chance(30) is true for 0 to 29. Each use draws one number, and
    // so a use added or removed changes what an old seed generates from there on.
    bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }
    // n must be at least 1, as n - 1 would wrap for 0. The standard leaves the algorithm of the
    // distribution open, so a seed gives the same episode only with the same standard library.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng);
    }
    // items must not be empty. The reference points into items, so callers that pass a temporary
    // list copy the result within the same statement.
    template <typename T>
    const T& oneOf(const std::vector<T>& items) {
        return items[pick(items.size())];
    }

    std::vector<Call> episode(int calls) {
        std::vector<Call> out;
        // The calls must be made in the order in which they will run, because each one may change
        // the model that the next one draws from.
        for (int i = 0; i < calls; ++i)
            out.push_back(next());
        return out;
    }

private:
    // --- names ---
    static const std::vector<std::string>& stems() {
        // Covers plain names, one with a capital in it, one with a space and one with a double
        // quote. The capital in t_Nefdn_2 is what makes its stem differ from its key in the model.
        static const std::vector<std::string> names = {"dt_a",      "dt_b", "dt_c", "t_fdn_1",
                                                       "t_Nefdn_2", "dt q", "dt\"x"};
        return names;
    }
    static bool plain(const std::string& stem) {
        // Tells whether SQL can write the name without quotes; it is false for dt q and dt"x.
        return stem.find_first_of(" \"") == std::string::npos;
    }
    // The stem spelled in lower, upper or mixed case.
    std::string spelled(const std::string& stem) {
        // The mixed case raises about half of the small letters and leaves the capitals of the
        // stem alone, so t_Nefdn_2 can become T_nEfdn_2 there only if its N is small already; a
        // capital N stays.
        switch (pick(3)) {
            case 0:
                return lower(stem);
            case 1: {
                std::string text = stem;
                for (char& c : text)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return text;
            }
            default: {
                std::string text = stem;
                for (char& c : text) {
                    if (chance(50))
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                return text;
            }
        }
    }
    // The name as the caller's SQL writes it: a plain name unquoted in any case, another quoted.
    std::string sqlName(const std::string& stem) {
        // An unquoted name may take any case since both engines treat its spellings as one table.
        // A quoted name is written exactly, because PostgreSQL compares quoted names with their
        // case.
        return plain(stem) ? spelled(stem) : fmdbtest::quotedName(stem);
    }
    // The name given to an operation that writes or looks up the name itself: a plain name in
    // any case, another as it is.
    std::string libraryName(const std::string& stem) { return plain(stem) ? spelled(stem) : stem; }
    // The stem may belong to a table that does not exist, which lets the calls meet missing tables
    // too.
    std::string anyStem() { return oneOf(stems()); }
    // Mostly a table the model holds, and in one draw of ten a stem that may be missing. The
    // result can be a lower-case key, so callers pass it through stemOf() to get the proper
    // spelling back, such as t_Nefdn_2 for t_nefdn_2.
    std::string knownTable() {
        std::vector<std::string> names;
        for (const auto& [name, model] : m_mapTables)
            names.push_back(name);
        // With an empty model the chance is not drawn at all. The names come from an ordered map,
        // so the same draw picks the same table in a replay.
        return names.empty() || chance(10) ? anyStem() : oneOf(names);
    }
    // Null for a table the generator does not know. The pointer is into the map, so it holds until
    // that table is dropped from the model.
    const TableModel* model(const std::string& name) const {
        const auto found = m_mapTables.find(lower(name));
        return found == m_mapTables.end() ? nullptr : &found->second;
    }
    // emplace does not replace an entry, so a table that is already known keeps its old columns.
    // Calls that replace a table therefore use dropped() first, and the others ask model() before
    // they come here.
    void made(const std::string& name, TableModel model, const std::string& madeAs) {
        model.m_strMadeAs = madeAs;
        m_mapTables.emplace(lower(name), std::move(model));
    }
    // Whether a table's name stands in the catalogs in different cases on the two engines, or
    // in another case than the stem that the listing patterns spell.
    bool namesFoldDifferently() const {
        // A dt_a created as DT_A gives true because the spelling is not the stem. t_Nefdn_2 gives
        // true however it was created, as its stem differs from its lower-case key.
        for (const auto& [key, table] : m_mapTables) {
            const std::string stem = stemOf(key);
            if (table.m_strMadeAs != stem || stem != key)
                return true;
        }
        return false;
    }
    // Forgetting a name that is not in the model changes nothing.
    void dropped(const std::string& name) { m_mapTables.erase(lower(name)); }
    std::string stemOf(const std::string& key) const {
        // Gives back the spelling of a stem from its lower-case key. A fixed table such as fdn_t
        // is not among the stems, so its key is returned as it is.
        for (const std::string& stem : stems()) {
            if (lower(stem) == key)
                return stem;
        }
        return key;
    }

    // --- values ---
    long long wholeNumber(bool fitsLong) {
        // The list holds the limits of 32 bits with the first numbers beyond them, 2147483648 and
        // -2147483649, and the limits of 64 bits.
        static const std::vector<long long> edges = {0,
                                                     1,
                                                     -1,
                                                     42,
                                                     INT32_MAX,
                                                     INT32_MIN,
                                                     2147483648LL,
                                                     -2147483649LL,
                                                     INT64_MAX,
                                                     INT64_MIN,
                                                     31415926535897LL,
                                                     7};
        long long value = oneOf(edges);
        // Where long has 32 bits the larger numbers become 42, so that a later cast to long cannot
        // change the value. Where it has 64 bits the condition is never true for this list.
        if (fitsLong && (value > LONG_MAX || value < LONG_MIN))
            value = 42;
        return value;
    }
    std::string text(bool allowNul) {
        // The texts aim at quoting (quotes, trailing backslashes, a comment sign), LIKE wildcards,
        // the splitter, letters beyond ASCII and spaces at the ends. Several are longer than the
        // eight characters of a varchar(8) column.
        static const std::vector<std::string> texts = {
            "",          "plain",      "it's", "a\\b",  "x\\' or 1=1 --",
            "\"dq\"",    "%_/[]",      "a,b",  "a,b,c", "\xc3\xa9t\xc3\xa9",
            "v@lue-7Qz", "  padded  ", "a\\",  "\\'"};
        // About one text in fifty is 1048576 bytes long, far over the limit of show(), so its rows
        // in a snapshot are compared through the hash.
        if (chance(2))
            return std::string(1 << 20, 'm');
        // The length is given because a string built from the literal alone would end at the NUL.
        // Where a NUL cannot be carried, such as inside an SQL text, a plain "ab" takes its place
        // and the number of draws stays the same.
        if (chance(6))
            return allowNul ? std::string("ab\0X", 4) : std::string("ab");
        // 0xff and 0xfe occur nowhere in UTF-8, so this text carries kNotUtf8 wherever it is used.
        if (chance(6))
            return std::string("bad\xff\xfe", 5);
        return oneOf(texts);
    }
    double real(bool intoText) {
        // A double stored in a text column is read back as text and not put through
        // canonicalReal(). This list therefore leaves out 1e300, 0.0 and a third, which the
        // engines write differently.
        static const std::vector<double> anywhere = {0.1, -2.5, 1.5, 100.25};
        static const std::vector<double> intoReal = {0.1, 1e300, -2.5, 0.0, 1.0 / 3, 1.5};
        return intoText ? oneOf(anywhere) : oneOf(intoReal);
    }
    Value valueFor(Col kind, bool allowNul, bool fitsLong, bool bound) {
        Value value;
        // One value in twenty is null for whatever kind of column.
        if (chance(5))
            return value;
        switch (kind) {
            case Col::Int64:
            case Col::Int32:
                value.m_eKind = Value::Int;
                value.m_llInt = wholeNumber(fitsLong);
                break;
            case Col::Real:
                value.m_eKind = Value::Real;
                value.m_dReal = real(false);
                break;
            case Col::Text:
            case Col::Text8:
                // A double bound into a text column, else a text.
                if (bound && chance(15)) {
                    value.m_eKind = Value::Real;
                    value.m_dReal = real(true);
                } else {
                    value.m_eKind = Value::Text;
                    value.m_strText = text(allowNul);
                }
                break;
        }
        return value;
    }
    // Predicts from the value alone which rows of kDifferences it can meet. The length is counted
    // in bytes: "plain" has 5 and sets nothing, while "x\' or 1=1 --" has 13 and sets kOverLength.
    static unsigned hazards(const Value& value) {
        unsigned found = 0;
        if (value.m_eKind == Value::Text) {
            if (value.m_strText.find('\0') != std::string::npos)
                found |= kNulText;
            if (!validUtf8(value.m_strText))
                found |= kNotUtf8;
            // Not only where the generator's model says: a table made anew elsewhere may have
            // other columns than it believes. The server's SQLSTATE decides.
            if (value.m_strText.size() > 8)
                found |= kOverLength;
        }
        // 2147483647 is still inside; 2147483648 sets the flag even when the column turns out to
        // be a bigint, where the engines then simply agree.
        if (value.m_eKind == Value::Int && (value.m_llInt > INT32_MAX || value.m_llInt < INT32_MIN))
            found |= kBeyond32Bits;
        return found;
    }
    static std::string literal(const Value& value) {
        // Forty bytes hold a double of 17 digits with its sign, point and exponent.
        char buffer[40];
        switch (value.m_eKind) {
            case Value::Null:
                return "NULL";
            case Value::Int:
                return std::to_string(value.m_llInt);
            case Value::Real:
                // Seventeen digits are enough to read back the same double: 0.1 is written as
                // 0.10000000000000001.
                std::snprintf(buffer, sizeof buffer, "%.17g", value.m_dReal);
                return buffer;
            case Value::Text:
                // The text is escaped here, while generating, so both engines are sent the very
                // same statement.
                return "'" + CFMDBTools::getFiltSql(value.m_strText, CFMDBTools::ESC_UPDATE) + "'";
        }
        return "NULL";
    }
    // The value for the messages: a real in its shortest form that reads back as the same.
    static std::string shown(const Value& value) {
        if (value.m_eKind == Value::Real) {
            char buffer[40];
            // Tries ever more digits until the text reads back as the same double: 0.1 stops at
            // one digit and 100.25 at five. At 17 digits the comparison must succeed.
            for (int digits = 1; digits <= 17; ++digits) {
                std::snprintf(buffer, sizeof buffer, "%.*g", digits, value.m_dReal);
                if (std::strtod(buffer, nullptr) == value.m_dReal)
                    break;
            }
            return buffer;
        }
        return value.m_eKind == Value::Text ? show(value.m_strText) : literal(value);
    }
    static void bind(SAParam& param, const Value& value) {
        // Each kind uses the setter of its own type, so the driver sees a whole number, a double,
        // a text or a null and not a text for everything.
        switch (value.m_eKind) {
            case Value::Null:
                param.setAsNull();
                break;
            case Value::Int:
                // The cast keeps the value because the numbers were drawn with fitsLong set.
                param.setAsLong() = static_cast<long>(value.m_llInt);
                break;
            case Value::Real:
                param.setAsDouble() = value.m_dReal;
                break;
            case Value::Text:
                // The size is passed along so that a text with a NUL inside is bound whole.
                param.setAsString() = SAString(value.m_strText.data(), value.m_strText.size());
                break;
        }
    }
    static std::string boundText(const Value& value) {
        // Nulls and doubles give an empty string, which run() skips as too short to look for in
        // the trace.
        if (value.m_eKind == Value::Int)
            return std::to_string(value.m_llInt);
        return value.m_eKind == Value::Text ? value.m_strText : std::string();
    }

    // The columns a row is generated for: the model's, or three of a table the generator does
    // not know (the call fails alike on both).
    std::vector<Column> columnsOf(const std::string& table) const {
        // The columns for an unknown table are those of the tables that callerCreate() makes.
        const TableModel* known = model(table);
        if (known != nullptr)
            return known->m_vecColumns;
        return {{"id", Col::Int64}, {"s", Col::Text}, {"d", Col::Real}};
    }

    // --- the calls ---
    Call next() {
        using Maker = Call (Generator::*)();
        // The number is a weight. They add up to 109, so a literal insert makes up 10 of 109 draws
        // and dropTempTable 1 of 109. Changing a weight or the order changes the calls that an old
        // seed generates.
        static const std::vector<std::pair<int, Maker>> makers = {
            {6, &Generator::callerCreate},   {4, &Generator::libraryCreate},
            {2, &Generator::sequenceTable},  {2, &Generator::devCsnTable},
            {3, &Generator::corrIdCsnTable}, {2, &Generator::tempTable},
            {10, &Generator::literalInsert}, {6, &Generator::rowInserter},
            {5, &Generator::bulkInserter},   {8, &Generator::boundInsert},
            {4, &Generator::boundDelete},    {3, &Generator::literalDelete},
            {5, &Generator::boundSelect},    {3, &Generator::transactionAfterFailure},
            {4, &Generator::tableExists},    {4, &Generator::columnExists},
            {3, &Generator::listTables},     {3, &Generator::truncate},
            {3, &Generator::dropTable},      {2, &Generator::index},
            {5, &Generator::recordCount},    {4, &Generator::fdnCount},
            {2, &Generator::fieldNames},     {2, &Generator::minMax},
            {3, &Generator::fieldValues},    {3, &Generator::views},
            {1, &Generator::dropTempTables}, {1, &Generator::rightCheck},
            {6, &Generator::idStore},
        };
        int total = 0;
        for (const auto& entry : makers)
            total += entry.first;
        // Walks the list and takes off each weight until the draw falls inside one. A draw of 12
        // loses 6 and 4, is then 2, which is not below the 2 of sequenceTable, and so becomes 0
        // and picks devCsnTable.
        int at = static_cast<int>(pick(static_cast<std::size_t>(total)));
        for (const auto& entry : makers) {
            if (at < entry.first)
                return (this->*entry.second)();
            at -= entry.first;
        }
        // The draw is below the total, so the loop has returned before this point.
        return callerCreate();
    }

    Call callerCreate() {
        const std::string stem = anyStem();
        // The narrow form has INTEGER and varchar(8) columns, where the server enforces ranges and
        // lengths that SQLite does not. The wide form takes the same values on both.
        const bool narrow = chance(40);
        const std::string name = sqlName(stem);
        const std::string sql = "create table " + name +
                                (narrow ? "(id integer, s varchar(8), d double precision)"
                                        : "(id bigint, s text, d double precision)");
        // When the table is already known the statement should fail on both engines, so the model
        // keeps the columns of the first one.
        if (!model(stem))
            made(stem,
                 TableModel{{{"id", narrow ? Col::Int32 : Col::Int64},
                             {"s", narrow ? Col::Text8 : Col::Text},
                             {"d", Col::Real}}},
                 plain(stem) ? name : stem);
        return {"ExecuteSQL(" + show(sql) + ", 1, false)", 0, {}, [sql] {
                    return result(CFMDBTools::ExecuteSQL(sql, 1, false));
                }};
    }

    // Makes the table through the library's schema tools instead of SQL. Its long columns are
    // entered as Int32, because they are INTEGER on the server and hold 32 bits there.
    Call libraryCreate() {
        const std::string stem = anyStem();
        const std::string name = libraryName(stem);
        const bool keyed = chance(30);
        const std::string id = spelled("id");
        const std::string s = spelled("s");
        // The name is recorded with the case it is passed in, since a listing may show that case.
        if (!model(stem))
            made(stem, TableModel{{{"id", Col::Int32}, {"s", Col::Text}, {"d", Col::Int32}}}, name);
        return {"CreateTable(" + show(name) + ": long " + id + (keyed ? " key" : "") + ", text " +
                    s + ", long d)",
                0,
                {},
                [name, keyed, id, s] {
                    // The schema is built anew in every run, so nothing of the first engine's run
                    // reaches the second.
                    SATableSchema schema;
                    schema.SetTableName(SAString(name));
                    CFMDBTools::AddLongColumn(schema, id, keyed);
                    CFMDBTools::AddTextColumn(schema, s, 4000, false);
                    CFMDBTools::AddLongColumn(schema, "d", false);
                    return result(CFMDBTools::CreateTable(schema));
                }};
    }

    Call sequenceTable() {
        const std::string stem = anyStem();
        const std::string name = libraryName(stem);
        const std::string indexName = lower(stem) + "_ix";
        // The model treats this call as replacing a table of that name. The old entry has to be
        // forgotten first, or made() would keep its columns.
        dropped(stem);
        made(stem, TableModel{{{spelled("Csn"), Col::Int32}}}, name);
        return {
            "createTable(" + show(name) + ", " + show(indexName) + ")", 0, {}, [name, indexName] {
                return result(CFMDBTools::createTable(name, indexName));
            }};
    }

    Call devCsnTable() {
        const std::string stem = anyStem();
        const std::string name = libraryName(stem);
        if (!model(stem))
            made(stem, TableModel{{{"devid", Col::Int32}, {"devcsn", Col::Int32}}}, name);
        return {"createDevCsnTable(" + show(name) + ")", 0, {}, [name] {
                    CFMDBTools::createDevCsnTable(name);
                    // The operation gives back nothing to compare, so a difference can show only
                    // in the log and in what is stored.
                    return Outcome{false, "done"};
                }};
    }

    Call corrIdCsnTable() {
        const std::string stem = anyStem();
        const std::string name = libraryName(stem);
        const bool truncate = chance(50);
        // An existing table stays in the model with its old columns, whether or not truncate is
        // asked for.
        if (!model(stem))
            made(stem, TableModel{{{spelled("Csn"), Col::Int32}}}, name);
        return {
            "createCorrIDCsnTable(" + show(name) + ", " + (truncate ? "true" : "false") + ")",
            0,
            {},
            [name, truncate] { return result(CFMDBTools::createCorrIDCsnTable(name, truncate)); }};
    }

    Call tempTable() {
        const std::string stem = anyStem();
        const std::string name = libraryName(stem);
        std::set<long> ids;
        // Either 1500 numbers or none to three. The numbers are 1, 4, 7 and so on, which gives
        // 4498 as the last of 1500; the large set makes the operation handle many ids in one call.
        const std::size_t count = chance(10) ? 1500 : pick(4);
        for (std::size_t i = 0; i < count; ++i)
            ids.insert(static_cast<long>(i * 3 + 1));
        unsigned found = 0;
        // The edge value joins the others, so one id beyond 32 bits can stand in an otherwise
        // ordinary set. A value that is already in the set adds nothing.
        if (chance(30)) {
            const long long edge = wholeNumber(true);
            ids.insert(static_cast<long>(edge));
            if (edge > INT32_MAX || edge < INT32_MIN)
                found |= kBeyond32Bits;
        }
        // An existing table goes first in any case; a name that is no plain name then goes into
        // "create table <name>(id int)" as it is and makes nothing the generator could name.
        dropped(stem);
        // made() can enter the new columns because dropped() has just removed the old entry.
        if (plain(stem))
            made(stem, TableModel{{{"id", Col::Int32}}}, name);
        // The message gives the count and the range, since 1500 ids would drown it.
        std::string shownIds = std::to_string(ids.size()) + " ids";
        if (!ids.empty())
            shownIds += " " + std::to_string(*ids.begin()) + ".." + std::to_string(*ids.rbegin());
        return {"initTempTable({" + shownIds + "}, " + show(name) + ")", found, {}, [ids, name] {
                    const bool done = CFMDBTools::initTempTable(ids, name);
                    return Outcome{!done, done ? "true" : "false"};
                }};
    }

    // A row for table: the values, their hazards, and the values as bound.
    std::vector<Value> row(const std::vector<Column>& columns, bool allowNul, bool bound,
                           unsigned& found) {
        std::vector<Value> values;
        for (const Column& column : columns) {
            // found collects the hazards of the whole row, as one unfit value is enough for the
            // server to refuse the statement.
            values.push_back(valueFor(column.m_eKind, allowNul, true, bound));
            found |= hazards(values.back());
        }
        return values;
    }

    Call literalInsert() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        unsigned found = 0;
        // No NUL is allowed, because the values become part of an SQL text.
        std::vector<Value> values = row(columnsOf(key), false, false, found);
        std::string sql = "insert into " + name + " values(";
        for (std::size_t i = 0; i < values.size(); ++i)
            sql += (i ? ", " : "") + literal(values[i]);
        sql += ")";
        // The same statement may go in by one of three operations: plain, with one table named, or
        // with several named.
        const int how = static_cast<int>(pick(3));
        // The table name handed over is spelled by a draw of its own, so it may be DT_A while the
        // statement says dt_a. With fdn_t as the table, the third form names it twice, possibly in
        // two spellings.
        const std::string table = libraryName(stemOf(key));
        if (how == 0)
            return {"ExecuteSQL(" + show(sql) + ", 2, true)", found, {}, [sql] {
                        return result(CFMDBTools::ExecuteSQL(sql, 2, true));
                    }};
        if (how == 1)
            return {
                "ExecuteSqlWithOneTable(" + show(table) + ", " + show(sql) + ", 1)",
                found,
                {},
                [sql, table] { return result(CFMDBTools::ExecuteSqlWithOneTable(table, sql, 1)); }};
        return {"ExecuteSqlWithMultiTable({" + show(table) + ", \"fdn_t\"}, " + show(sql) + ", 1)",
                found,
                {},
                [sql, table] {
                    return result(CFMDBTools::ExecuteSqlWithMultiTable({table, "fdn_t"}, sql, 1));
                }};
    }

    Call rowInserter() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        const std::vector<Column> columns = columnsOf(key);
        unsigned found = 0;
        // The helper takes whole numbers as long and texts as C texts (no NUL), a real as its
        // text.
        std::vector<Value> values;
        // Keeps the values as bound for the search in the trace.
        std::vector<std::string> bound;
        std::string shownValues;
        for (const Column& column : columns) {
            Value value = valueFor(column.m_eKind, false, true, false);
            // From here on the real counts as a text, so hazards() sees what is really passed: a
            // third has become 0.33333333333333331, which is longer than 8 bytes and sets
            // kOverLength.
            if (value.m_eKind == Value::Real) {
                value.m_eKind = Value::Text;
                char buffer[40];
                std::snprintf(buffer, sizeof buffer, "%.17g", value.m_dReal);
                value.m_strText = buffer;
            }
            found |= hazards(value);
            shownValues += ", " + shown(value);
            bound.push_back(boundText(value));
            values.push_back(std::move(value));
        }
        return {"SAInserterHelper(" + show(name) + shownValues + ")", found, bound, [name, values] {
                    SAInserterHelper helper;
                    helper.setTable(name.c_str());
                    // The closure owns copies of the texts, so the pointers from c_str() stay
                    // valid until execute() is done. A null goes in as a null pointer.
                    for (const Value& value : values) {
                        if (value.m_eKind == Value::Int)
                            helper.addValue(static_cast<long>(value.m_llInt));
                        else
                            helper.addValue(value.m_eKind == Value::Null ? nullptr
                                                                         : value.m_strText.c_str());
                    }
                    helper.execute(nullptr);
                    // The helper reports through its status, not by a return value, so the status
                    // is what gets compared.
                    return Outcome{
                        helper.getStatus() != 0,
                        "status " + std::to_string(static_cast<int>(helper.getStatus()))};
                }};
    }

    Call bulkInserter() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        const std::vector<Column> columns = columnsOf(key);
        // Mostly one to four rows, and in one case of ten 1500, so that the inserter also has a
        // large batch to send.
        const int rows = chance(10) ? 1500 : static_cast<int>(1 + pick(4));
        unsigned found = 0;
        // Whole numbers as int, texts as std::string (a NUL included), a real column as int.
        auto texts = std::make_shared<std::vector<std::vector<std::string>>>();
        // The helper is given pointers to these vectors. The closure shares their ownership, which
        // keeps them alive for both runs, and the outer vectors no longer grow by then, so the
        // addresses stay good.
        auto numbers = std::make_shared<std::vector<std::vector<int>>>();
        std::vector<bool> isText;
        std::vector<std::string> bound;
        std::string shownValues;
        for (const Column& column : columns) {
            const bool text = column.m_eKind == Col::Text || column.m_eKind == Col::Text8;
            isText.push_back(text);
            if (text) {
                std::vector<std::string>& buffer = texts->emplace_back();
                for (int r = 0; r < rows; ++r) {
                    Value value;
                    value.m_eKind = Value::Text;
                    // The first three rows carry drawn texts and the rest are r3, r4 and so on, so
                    // a large batch has its unusual values at the start.
                    value.m_strText = r < 3 ? this->text(true) : "r" + std::to_string(r);
                    found |= hazards(value);
                    buffer.push_back(value.m_strText);
                }
                shownValues += ", {" + show(buffer[0]) + (rows > 1 ? ", ..." : "") + "}";
            } else {
                std::vector<int>& buffer = numbers->emplace_back();
                for (int r = 0; r < rows; ++r) {
                    // Row 0 gets an edge value and the others their own number.
                    const long long value = r == 0 ? wholeNumber(true) : r;
                    // The buffer holds int, so 2147483648 becomes 2147483647 here. That is why
                    // kBeyond32Bits is not set in this call.
                    buffer.push_back(
                        static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX)));
                }
                bound.push_back(std::to_string(buffer[0]));
                shownValues += ", {" + std::to_string(buffer[0]) + (rows > 1 ? ", ..." : "") + "}";
            }
        }
        return {"SABulkInserterHelper(" + show(name) + ", " + std::to_string(rows) + " rows" +
                    shownValues + ")",
                found, bound, [name, rows, texts, numbers, isText] {
                    SABulkInserterHelper helper;
                    helper.setTable(name.c_str());
                    // Texts and numbers lie in two lists, each in column order, and each index
                    // moves only when its list is used. Columns of number, text, number take
                    // numbers[0], texts[0], numbers[1].
                    std::size_t t = 0, n = 0;
                    for (bool text : isText) {
                        if (text)
                            helper.addBuffer(&(*texts)[t++]);
                        else
                            helper.addBuffer(&(*numbers)[n++]);
                    }
                    helper.execute(rows, nullptr, {});
                    return Outcome{
                        helper.getStatus() != 0,
                        "status " + std::to_string(static_cast<int>(helper.getStatus()))};
                }};
    }

    Call boundInsert() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        unsigned found = 0;
        const std::vector<Value> values = row(columnsOf(key), true, true, found);
        std::string sql = "insert into " + name + " values(";
        std::string shownValues;
        std::vector<std::string> bound;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Builds ":1, :2, :3", so the marks count from 1.
            sql += (i ? ", :" : ":") + std::to_string(i + 1);
            shownValues += ", " + shown(values[i]);
            bound.push_back(boundText(values[i]));
        }
        sql += ")";
        return {"SACommand(" + show(sql) + shownValues + ").Execute()", found, bound,
                [sql, values] {
                    return onPooledConnection([&](SAConnection& connection) {
                        SACommand command(&connection, SAString(sql));
                        // ParamByIndex counts from 0 here, so index 0 fills the mark :1.
                        for (std::size_t i = 0; i < values.size(); ++i)
                            bind(command.ParamByIndex(static_cast<int>(i)), values[i]);
                        command.Execute();
                        // The number of rows is part of the compared text, so a driver that counts
                        // otherwise shows up even when the stored rows agree.
                        return Outcome{false, "rows " + std::to_string(command.RowsAffected())};
                    });
                }};
    }

    Call boundDelete() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        // Bound as a text whatever the column is. A table without a column s makes the statement
        // fail, which must look the same on both engines.
        Value value;
        value.m_eKind = Value::Text;
        value.m_strText = text(true);
        // A NUL text matches nothing on SQLite; on the server it is refused, never cut.
        const unsigned found = hazards(value);
        const std::string sql = "delete from " + name + " where s = :1";
        return {"SACommand(" + show(sql) + ", " + show(value.m_strText) + ").Execute()",
                found,
                {value.m_strText},
                [sql, value] {
                    return onPooledConnection([&](SAConnection& connection) {
                        SACommand command(&connection, SAString(sql));
                        bind(command.ParamByIndex(0), value);
                        command.Execute();
                        return Outcome{false, "rows " + std::to_string(command.RowsAffected())};
                    });
                }};
    }

    Call literalDelete() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        const std::string value = text(false);
        // Only the encoding can be refused here: the text holds no NUL, and a comparison stores
        // nothing, so the length of the column does not matter.
        const unsigned found = validUtf8(value) ? 0u : kNotUtf8;
        const std::string sql = "delete from " + name + " where s = '" +
                                CFMDBTools::getFiltSql(value, CFMDBTools::ESC_UPDATE) + "'";
        return {"ExecuteSQL(" + show(sql) + ", 1, true)", found, {}, [sql] {
                    return result(CFMDBTools::ExecuteSQL(sql, 1, true));
                }};
    }

    Call boundSelect() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        const std::vector<Column> columns = columnsOf(key);
        const long long id = wholeNumber(true);
        // Four statements in ten read the whole table and bind nothing; the others compare the
        // first column with a bound number.
        const bool all = chance(40);
        const std::string sql = "select * from " + name +
                                (all ? std::string() : " where " + columns[0].m_strName + " = :1");
        std::vector<bool> real;
        for (const Column& column : columns)
            real.push_back(column.m_eKind == Col::Real);
        // The hazard applies only when the number is really bound.
        const unsigned found = !all && (id > INT32_MAX || id < INT32_MIN) ? kBeyond32Bits : 0u;
        return {
            "SACommand(" + show(sql) + (all ? "" : ", " + std::to_string(id)) + ") rows read back",
            found,
            {},
            [sql, all, id, real] {
                return onPooledConnection([&](SAConnection& connection) {
                    SACommand command(&connection, SAString(sql));
                    if (!all)
                        command.ParamByIndex(0).setAsLong() = static_cast<long>(id);
                    command.Execute();
                    std::vector<std::string> rows;
                    while (command.FetchNext()) {
                        std::string line;
                        // Fields count from 1 and the flags in real from 0, hence the f - 1. A
                        // field beyond the modelled columns is treated as no real.
                        for (int f = 1; f <= command.FieldCount(); ++f) {
                            SAField& field = command.Field(f);
                            const bool isReal = static_cast<std::size_t>(f) <= real.size() &&
                                                real[static_cast<std::size_t>(f - 1)];
                            line +=
                                field.isNull()
                                    ? std::string("NULL")
                                    : show(isReal ? canonicalReal(std::string(field.asStringView()))
                                                  : std::string(field.asStringView()));
                            line += "|";
                        }
                        rows.push_back(line);
                    }
                    // The statement asks for no order, so the rows are sorted before they are
                    // joined.
                    std::sort(rows.begin(), rows.end());
                    std::string text = "rows:";
                    for (const std::string& line : rows)
                        text += " " + line;
                    return Outcome{false, text};
                });
            }};
    }

    Call transactionAfterFailure() {
        const std::string key = knownTable();
        const std::string name = sqlName(stemOf(key));
        const std::string good = "insert into fdn_t values (100, 'in transaction')";
        // Six values fit none of the tables the generator makes, which have at most three columns,
        // so this statement fails whether or not the table exists.
        const std::string bad = "insert into " + name + " values (1, 2, 3, 4, 5, 6)";
        return {
            "BeginTrans; " + show(good) + "; " + show(bad) + " (fails); " + show(good) + "; Commit",
            kAfterFailureInTransaction,
            {},
            [good, bad] {
                return onPooledConnection([&](SAConnection& connection) {
                    std::string text;
                    // On SQLite this ends as "second threw; committed" with the good row stored
                    // twice, on the server as "second threw; third threw" with 25P02. If fdn_t was
                    // dropped earlier, the first insert already throws and both sides report
                    // "threw SAException".
                    connection.BeginTrans();
                    SACommand(&connection, SAString(good)).Execute();
                    // The exception is caught right here, so that the third statement still runs
                    // inside the same open transaction.
                    try {
                        SACommand(&connection, SAString(bad)).Execute();
                        text += "second ran; ";
                    } catch (const SAException&) {
                        text += "second threw; ";
                    }
                    try {
                        SACommand(&connection, SAString(good)).Execute();
                    } catch (const SAException& e) {
                        // Ends the transaction before the connection goes back to the pool, where
                        // later calls and episodes use it again.
                        connection.Rollback();
                        return Outcome{true, text + "third threw", e.ErrText().str()};
                    }
                    connection.Commit();
                    return Outcome{false, text + "committed"};
                });
            }};
    }

    Call tableExists() {
        const std::string name = libraryName(anyStem());
        // Half of the calls use the form that returns the answer and half the one with a result
        // code and an output, so both are held to the same behaviour.
        if (chance(50))
            return {"IsTableExist(" + show(name) + ")", 0, {}, [name] {
                        return Outcome{false, CFMDBTools::IsTableExist(name) ? "true" : "false"};
                    }};
        return {"IsTableExist(" + show(name) + ", exists)", 0, {}, [name] {
                    bool exists = false;
                    const long code = CFMDBTools::IsTableExist(name, exists);
                    return result(code, exists ? " true" : " false");
                }};
    }

    Call columnExists() {
        const std::string name = libraryName(stemOf(knownTable()));
        // Names from the different kinds of tables, one that no table has, and several spellings
        // to test how the case of a column name is treated.
        const std::vector<std::string> columns = {"id", "s",   "d",   "nope", "devcsn", "ID",
                                                  "Id", "csn", "Csn", "CSN",  "DevCsn"};
        const std::string column = oneOf(columns);
        return {
            "isColumnExist(" + show(name) + ", " + show(column) + ")", 0, {}, [name, column] {
                return Outcome{false, CFMDBTools::isColumnExist(name, column) ? "true" : "false"};
            }};
    }

    Call listTables() {
        // The slash before an underscore makes it an ordinary character of the pattern. The
        // pattern with a quote would widen the search to every name if its quote could end the
        // literal, and the last two spell a prefix in another case.
        const std::vector<std::string> patterns = {
            "dt/_%", "t/_fdn/_%",          "t/_Nefdn/_%", "%",    "seq%",
            "dt q",  "x' or name like '%", "DT/_%",       "Dt/_A"};
        const std::string pattern = oneOf(patterns);
        // Asked while generating, so it reflects the tables as the earlier calls of the episode
        // should have left them.
        const unsigned found = namesFoldDifferently() ? kNameCaseInCatalog : 0u;
        return {"getFMDbTables(names, " + show(pattern) + ")", found, {}, [pattern] {
                    std::list<std::string> names;
                    const long code = CFMDBTools::getFMDbTables(names, pattern);
                    std::vector<std::string> sorted;
                    // Folded and sorted, since the server stores unquoted names in lower case and
                    // neither engine promises an order.
                    for (const std::string& name : names)
                        sorted.push_back(lower(name));
                    std::sort(sorted.begin(), sorted.end());
                    std::string text;
                    for (const std::string& name : sorted)
                        text += " " + show(name);
                    return result(code, text);
                }};
    }

    Call truncate() {
        // The model is left alone, as the table keeps its columns.
        const std::string name = libraryName(stemOf(knownTable()));
        return {"truncateTable(" + show(name) + ")", 0, {}, [name] {
                    return result(CFMDBTools::truncateTable(name));
                }};
    }

    Call dropTable() {
        const std::string stem = stemOf(knownTable());
        const std::string name = libraryName(stem);
        // With a view on it the server refuses to drop the table and SQLite drops it, so the model
        // cannot be right for both. It keeps the table, and the episode ends at this call if the
        // engines part.
        const unsigned found =
            lower(stem) == "tbl_cur_alm" && !m_setViews.empty() ? kTableUnderAView : 0u;
        if (!found)
            dropped(stem);
        return {"DropTable(" + show(name) + ")", found, {}, [name] {
                    return result(CFMDBTools::DropTable(name));
                }};
    }

    Call index() {
        const std::string key = knownTable();
        const std::string name = libraryName(stemOf(key));
        // The name depends on the table alone, so a later DropIndex of the same table can meet the
        // index that an earlier call made.
        const std::string indexName = lower(stemOf(key)) + "_by_first";
        const std::string column = columnsOf(key)[0].m_strName;
        if (chance(40))
            return {
                "DropIndex(" + show(name) + ", " + show(indexName) + ")", 0, {}, [name, indexName] {
                    return result(CFMDBTools::DropIndex(name, indexName));
                }};
        // A unique index over repeated values is refused, which tests that a failure leaves the
        // same state on both.
        const bool unique = chance(50);
        return {
            "CreateIndex(" + show(name) + ", " + show(indexName) + ", {" + show(column) + "}, " +
                (unique ? "true" : "false") + ", false)",
            0,
            {},
            [name, indexName, column, unique] {
                return result(CFMDBTools::CreateIndex(name, indexName, {column}, unique, false));
            }};
    }

    Call recordCount() {
        const std::string key = knownTable();
        const std::string table = sqlName(stemOf(key));
        // The conditions on s also reach tables without that column, where the statement has to
        // fail alike.
        const std::string condition =
            oneOf(std::vector<std::string>{"", "where 1 = 1", "where s is null", "where s <> ''"});
        return {"getRecordCountOfTable(" + show(table) + ", count, " + show(condition) + ")",
                0,
                {},
                [table, condition] {
                    // Starts at 0 and is shown even after a failure, so what a failed call leaves
                    // in the output is compared too.
                    unsigned int count = 0;
                    const int code = CFMDBTools::getRecordCountOfTable(table, count, condition);
                    return result(code, " count " + std::to_string(count));
                }};
    }

    // The FDN filters, run by the engine on fdn_t.
    Call fdnCount() {
        const std::string fdn = oneOf(std::vector<std::string>{
            "a", "a,", "a,b", "x\\", "x\\' or 1=1 --", "a%b", "a_b", "", "it's"});
        // Gives the modes -1 to 3.
        const int mode = static_cast<int>(pick(5)) - 1;
        const bool trim = chance(50);
        // The filter is built while generating and then run by each engine on the rows of fdn_t,
        // so the count tells whether both read its escapes in the same way.
        const std::string filter = CFMDBTools::getFDNFiltSql(fdn, mode, "s", trim);
        const std::string condition = filter.empty() ? std::string() : "where " + filter;
        std::string text = CFMDBTools::getFiltSql(fdn, CFMDBTools::ESC_SEARCH_UPDATE);
        const std::string like = "where s like '" + text + "%' " + CFMDBTools::getEscapeString();
        // In three calls of ten the condition is put together here from the search escape and the
        // ESCAPE clause. The message still names the arguments of getFDNFiltSql, but the condition
        // it shows is the one used. An empty filter means no condition and counts every row.
        const std::string chosen = chance(70) ? condition : like;
        return {"getRecordCountOfTable(\"fdn_t\", count, " + show(chosen) +
                    ") from getFDNFiltSql(" + show(fdn) + ", " + std::to_string(mode) +
                    ", \"s\", " + (trim ? "true" : "false") + ")",
                0,
                {},
                [chosen] {
                    unsigned int count = 0;
                    const int code = CFMDBTools::getRecordCountOfTable("fdn_t", count, chosen);
                    return result(code, " count " + std::to_string(count));
                }};
    }

    Call fieldNames() {
        const std::string key = knownTable();
        // The first operation is tried only with names that need no quotes.
        const bool fromHelp = chance(50) && plain(stemOf(key));
        const std::string table = sqlName(stemOf(key));
        return {std::string(fromHelp ? "getTableFieldNames(" : "getFieldNameFromDB(") +
                    show(table) + ", names)",
                0,
                {},
                [table, fromHelp] {
                    // The list starts with an entry, so the text shows whether the operation
                    // clears it, adds to it or leaves it alone, after a failure as well.
                    std::list<std::string> names{"before"};
                    const int code = fromHelp ? CFMDBTools::getTableFieldNames(table, names)
                                              : CFMDBTools::getFieldNameFromDB(table, names);
                    std::string text;
                    for (const std::string& name : names)
                        text += " " + lower(name);
                    return result(code, text);
                }};
    }

    Call minMax() {
        const std::string key = knownTable();
        const std::string table = sqlName(stemOf(key));
        const std::string column = columnsOf(key)[0].m_strName;
        return {"getTableMinMaxFieldValue(" + show(table) + ", " + show(column) + ", max, min)",
                0,
                {},
                [table, column] {
                    // -7 marks an output that was not written, as for an empty table or a failed
                    // call. The maximum is passed before the minimum.
                    long maximum = -7, minimum = -7;
                    const int code =
                        CFMDBTools::getTableMinMaxFieldValue(table, column, maximum, minimum);
                    return result(code, " max " + std::to_string(maximum) + " min " +
                                            std::to_string(minimum));
                }};
    }

    Call fieldValues() {
        const std::string key = knownTable();
        const std::string table = sqlName(stemOf(key));
        const std::vector<Column> columns = columnsOf(key);
        // A reference into the local list; the closure below captures a copy, so it does not
        // depend on the list later.
        const Column& column = oneOf(columns);
        const std::string statement = "select " + column.m_strName + " from " + table;
        // Picks the overload: whole-number columns are read into longs, the others into texts.
        const bool numbers = column.m_eKind == Col::Int32 || column.m_eKind == Col::Int64;
        return {"getFieldValueList(" + show(statement) + ", " + show(column.m_strName) +
                    (numbers ? ", longs)" : ", texts)"),
                0,
                {},
                [statement, column, numbers] {
                    std::vector<std::string> read;
                    long code;
                    if (numbers) {
                        // The entry put in beforehand shows whether the list is cleared or added
                        // to.
                        std::list<long> values{-9};
                        code = CFMDBTools::getFieldValueList(statement, column.m_strName, values);
                        for (long value : values)
                            read.push_back(std::to_string(value));
                    } else {
                        std::list<std::string> values{"before"};
                        code = CFMDBTools::getFieldValueList(statement, column.m_strName, values);
                        for (const std::string& value : values)
                            read.push_back(
                                show(column.m_eKind == Col::Real ? canonicalReal(value) : value));
                    }
                    // Sorted, as the statement gives no order.
                    std::sort(read.begin(), read.end());
                    std::string text;
                    for (const std::string& value : read)
                        text += " " + value;
                    return result(code, text);
                }};
    }

    Call views() {
        const std::string view = spelled("cur_alm_view");
        if (chance(40)) {
            // The set is keyed in lower case, so dropping CUR_ALM_VIEW forgets the view that was
            // made as cur_alm_view.
            m_setViews.erase(lower(view));
            return {"dropView(" + show(view) + ")", 0, {}, [view] {
                        return Outcome{false, CFMDBTools::dropView(view) ? "true" : "false"};
                    }};
        }
        // Noted even if making the view should fail. dropTable() then only marks a hazard too
        // many, which is ignored while the engines agree.
        m_setViews.insert(lower(view));
        const unsigned found = model("tbl_cur_alm") == nullptr ? kViewOfAMissingTable : 0u;
        return {"createCurAlmTableView(" + show(view) + ")", found, {}, [view] {
                    return result(CFMDBTools::createCurAlmTableView(view));
                }};
    }

    Call dropTempTables() {
        // Must be asked before the two tables are forgotten, as they may be the very ones whose
        // names differ in case.
        const unsigned found = namesFoldDifferently() ? kNameCaseInCatalog : 0u;
        dropped("t_fdn_1");
        dropped("t_nefdn_2");
        return {"dropTempTable()", found, {}, [] { return result(CFMDBTools::dropTempTable()); }};
    }

    Call rightCheck() {
        // rc_t is the fixed table with a MOid column, given in two spellings. No dt_a made by the
        // generator has that column, so the third choice tests a table without it.
        const std::string table = oneOf(std::vector<std::string>{"rc_t", "RC_T", "dt_a"});
        return {"needCheckRight(" + show(table) + ")", 0, {}, [table] {
                    return result(CFMDBTools::needCheckRight(table));
                }};
    }

    Call idStore() {
        const std::string table = oneOf(std::vector<std::string>{"id_t", "ID_T", "Id_T"});
        // Few kinds are used, so that reading often meets an id that an earlier call of the
        // episode stored.
        const long kind = static_cast<long>(oneOf(std::vector<long long>{1, 2, 3, 4, 9}));
        const int what = static_cast<int>(pick(3));
        if (what == 0) {
            Orvofm::SFMID id;
            id.m_lCurId = 5;
            id.m_lDBId = static_cast<long>(wholeNumber(true));
            id.m_lTimer = static_cast<long>(wholeNumber(true));
            id.m_strName = text(false);
            // id_t has bigint and text columns, so large numbers and long names fit on the server
            // and only the encoding can be refused.
            const unsigned found = validUtf8(id.m_strName) ? 0u : kNotUtf8;
            return {"setDBIdToDB(" + show(table) + ", " + std::to_string(kind) + ", {" +
                        std::to_string(id.m_lDBId) + ", " + std::to_string(id.m_lTimer) + ", " +
                        show(id.m_strName) + "})",
                    found,
                    {},
                    [table, kind, id] {
                        return result(Orvofmdb::CFMId2DButil::setDBIdToDB(table, kind, id));
                    }};
        }
        if (what == 1)
            return {"getDBId(" + show(table) + ", " + std::to_string(kind) + ", id)",
                    0,
                    {},
                    [table, kind] {
                        // -5 shows whether the output was touched when nothing is found.
                        long id = -5;
                        const long code = Orvofmdb::CFMId2DButil::getDBId(table, kind, id);
                        return result(code, " id " + std::to_string(id));
                    }};
        return {"initDBIdFromDB(" + show(table) + ", ids)", 0, {}, [table] {
                    // The map is ordered by kind, so the text needs no sorting.
                    std::map<Orvofm::FMIDTYPE, Orvofm::SFMID> ids;
                    const long code = Orvofmdb::CFMId2DButil::initDBIdFromDB(table, ids);
                    std::string text;
                    for (const auto& [kind, id] : ids)
                        text += " " + std::to_string(kind) + ":" + std::to_string(id.m_lCurId) +
                                "/" + std::to_string(id.m_lDBId) + "/" +
                                std::to_string(id.m_lTimer) + "/" + show(id.m_strName);
                    return result(code, text);
                }};
    }

    // The single source of chance, so the seed alone decides the calls and the choice of the
    // server.
    std::mt19937_64 m_rng;
    // Holds the forecast described at the class, not what either database really contains.
    std::map<std::string, TableModel> m_mapTables;  // by lower-case name
    std::set<std::string> m_setViews;               // views of tbl_cur_alm, lower-case
};

// What one call did on one engine.
struct Observed {
    // Compared by its text, together with the log and the snapshot; the fields after them serve
    // the messages and the check against kDifferences.
    Outcome m_outcome;
    std::string m_strLog;
    std::string m_strSnapshot;
    std::string m_strErrors;            // not compared: the engines' own texts
    // Gathered from the exception a call caught and from the logged errors, since library
    // operations report a failure by a code and leave the state only in the trace.
    std::set<std::string> m_setStates;  // the SQLSTATEs of the call's errors
    // Leads to a failure on either engine, even when both agree.
    bool m_bValueInTrace = false;       // a bound value stood in a trace line
    std::string m_strValueLine;
};

// Sets up one SQLite file and three server databases and runs each episode on the file and on one
// of the servers. The sides exchange nothing while running; the lists that run() returns are
// compared afterwards in episode().
class EngineDiffTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("FMDBDIFF_PW", "diff-pw-3Kq", 1);
        ::setenv("FMDB_TRACE_FILE", m_dir.file("trace.log").c_str(), 1);
        // Created before the first call is run, as it is the process-wide flag that the retrying
        // operations go by.
        Orvofm::CFMServiceFlag::instance();  // status 1: a failed attempt ends a retrying call
        // The name, engine and address have to be filled in before addSide(), which writes them
        // into the configuration and opens the direct connection.
        m_sqlite.m_strName = "sqlite";
        m_sqlite.m_eEngine = Engine::SQLite;
        m_sqlite.m_strAddress = m_dir.file("diff.db");
        addSide(m_sqlite, "", "");
        addServer(m_plain, "postgresql", "", "");
        addServer(m_legacy, "postgresql with standard_conforming_strings = off", "", "");
        // ALTER DATABASE reaches only sessions that start later. The direct connection has already
        // run a statement by now and keeps its setting, so the backslash texts of resetDatabase()
        // are stored alike everywhere, while the pool's connections opened later do get the
        // setting. The statement is sent through another database.
        fmdbtest::openDirect("postgres", Engine::PostgreSQL)
            ->exec("ALTER DATABASE " + fmdbtest::quotedName(m_legacy.m_strAddress) +
                   " SET standard_conforming_strings = off");
        // The list needs one port for each host, so the same port is written twice. Without PGPORT
        // both places stay empty.
        const std::string port = std::getenv("PGPORT") != nullptr ? std::getenv("PGPORT") : "";
        addServer(m_spaced, "postgresql through \"127.0.0.1 , 127.0.0.1\"", "127.0.0.1 , 127.0.0.1",
                  port + " , " + port);
    }
    void TearDown() override {
        // The maintainer and the lock manager go first, so nothing of the library still works on a
        // database that is being removed.
        CDBMaintain::destroy();
        KTFMTableOperationLockManager::destory();
        for (Side* side : {&m_plain, &m_legacy, &m_spaced}) {
            // The direct connection must be closed before its database is dropped, as PostgreSQL
            // refuses to drop one with a session open. The address is empty if SetUp stopped
            // before creating the database.
            side->m_pDirect.reset();
            if (!side->m_strAddress.empty())
                fmdbtest::dropServerDatabase(side->m_strAddress);
        }
    }

    void addSide(Side& side, const std::string& serverName, const std::string& serverPort) {
        // The counter gives each side a file of its own, 0.ini to 3.ini.
        side.m_strConfigPath = m_dir.write(std::to_string(m_iConfigs++) + ".ini",
                                           configText(side, serverName, serverPort));
        side.m_pDirect = fmdbtest::openDirect(side.m_strAddress, side.m_eEngine);
    }
    void addServer(Side& side, const std::string& name, const std::string& serverName,
                   const std::string& serverPort) {
        side.m_strName = name;
        side.m_eEngine = Engine::PostgreSQL;
        // The address is the name of a new database. The role must exist as well, since the
        // configuration logs in as fm.
        side.m_strAddress = fmdbtest::createServerDatabase();
        fmdbtest::ensureServerRole("fm");
        addSide(side, serverName, serverPort);
        // PostgreSQL waits for a lock without limit by default. With this, a reset or snapshot
        // blocked by a transaction left open on a pooled connection ends in an error after 20
        // seconds.
        side.m_pDirect->exec("SET lock_timeout = '20s'");
    }

    // Runs the episode's calls on side; one entry per call, the first for Init.
    std::vector<Observed> run(Side& side, const std::vector<Call>& calls) {
        // Empties what the previous episode left before the library connects for this one.
        resetDatabase(*side.m_pDirect);
        std::vector<Observed> seen;
        // One capture serves the whole run and is cleared before each call. What Init logs is not
        // recorded, so of the first entry only the result is compared.
        fmdbtest::TraceCapture capture;
        Observed init;
        const int code = activate(side);
        init.m_outcome = Outcome{code != 0, "Init " + std::to_string(code)};
        seen.push_back(init);
        for (const Call& call : calls) {
            capture.clear();
            Observed observed;
            // The log has to be read straight after the call, before anything else can add lines
            // to it.
            observed.m_outcome = call.m_run();
            observed.m_strLog = fixedLog(capture);
            observed.m_strErrors = errorLines(capture);
            // For statements on a pooled connection the state comes from the caught exception.
            if (!observed.m_outcome.m_strError.empty())
                observed.m_setStates.insert(stateOf(observed.m_outcome.m_strError));
            for (const std::string& line : capture.texts()) {
                const std::size_t at = line.find("Error Msg:");
                // "Error Msg:" has ten characters, so at + 10 is the place right behind the colon:
                // "Error Msg:22003: ..." gives 22003.
                if (line.rfind("dberr:", 0) == 0 && at != std::string::npos)
                    observed.m_setStates.insert(stateOf(line.substr(at + 10)));
            }
            observed.m_strSnapshot = snapshot(*side.m_pDirect);
            for (const std::string& value : call.m_vecBoundValues) {
                // Short values such as 42 or ab stand in many lines by chance and would raise
                // false alarms, so only values of six bytes or more are looked for.
                if (value.size() < 6)
                    continue;
                for (const std::string& line : capture.texts()) {
                    if (line.find(value) != std::string::npos) {
                        observed.m_bValueInTrace = true;
                        observed.m_strValueLine = line;
                    }
                }
            }
            seen.push_back(std::move(observed));
        }
        // Leaves no maintainer behind, so the run on the other side starts from its own
        // configuration.
        CDBMaintain::destroy();
        return seen;
    }

    static std::string describe(const std::vector<Call>& calls, std::size_t upTo) {
        std::string text;
        // Counts from 1, which matches the index in episode(), where entry 0 is Init. With upTo
        // equal to i the last line is the call that failed.
        for (std::size_t i = 0; i < upTo && i < calls.size(); ++i)
            text += "  " + std::to_string(i + 1) + ". " + calls[i].m_strText + "\n";
        return text;
    }

    // Runs one episode on SQLite and on a server side; true when they agreed, else a failure
    // with the seed and the calls has been reported.
    bool episode(std::uint64_t seed, int* callsRun) {
        // The first draws choose the server and the later ones the calls, so a seed replays on the
        // same server.
        Generator generator(seed);
        // Half the episodes on a database set to standard_conforming_strings = off, a quarter on
        // one reached through a server list with spaces.
        Side* server = &m_plain;
        // The second draw is made only after the first has failed, which gives one half, one
        // quarter and a remaining quarter for the plain database.
        if (generator.chance(50))
            server = &m_legacy;
        else if (generator.chance(50))
            server = &m_spaced;
        // The calls are made once and given to both runs. SQLite goes through all of them before
        // the server starts, so the two runs do not overlap.
        const std::vector<Call> calls = generator.episode(30);
        const std::vector<Observed> lite = run(m_sqlite, calls);
        const std::vector<Observed> pg = run(*server, calls);
        for (std::size_t i = 0; i < lite.size(); ++i) {
            // Counts entries that were looked at, Init among them, and so up to 31 for an episode.
            ++*callsRun;
            const Call* call = i == 0 ? nullptr : &calls[i - 1];
            const std::string where = "seed " + std::to_string(seed) +
                                      " (replay: FMDB_DIFF_SEED=" + std::to_string(seed) +
                                      "), on " + server->m_strName + ", call " + std::to_string(i) +
                                      ":\n" + describe(calls, i);
            // Comes before the comparison, because no row of kDifferences excuses a bound value in
            // the trace.
            for (const Observed* side : {&lite[i], &pg[i]}) {
                if (side->m_bValueInTrace) {
                    ADD_FAILURE() << where << "a bound value stands in the trace on "
                                  << (side == &lite[i] ? "sqlite" : server->m_strName) << ": "
                                  << show(side->m_strValueLine);
                    return false;
                }
            }
            // The failed flag and the engines' error texts are left out here on purpose; they
            // serve the messages and the check below.
            const bool same = lite[i].m_outcome.m_strText == pg[i].m_outcome.m_strText &&
                              lite[i].m_strLog == pg[i].m_strLog &&
                              lite[i].m_strSnapshot == pg[i].m_strSnapshot;
            if (same)
                continue;
            // Entry 0 has no call and therefore no hazards, so a difference in Init is reported in
            // every case.
            if (call != nullptr) {
                // Example: 2147483648 inserted into an INTEGER column is stored by SQLite and
                // refused by the server with 22003. The call carries kBeyond32Bits, the server's
                // outcome failed and its states hold 22003, so the episode ends as agreed. With
                // another state the row does not fit and the failure is reported.
                for (const Difference& difference : kDifferences) {
                    // A difference the engines must have: the databases part here, and the
                    // episode ends.
                    if ((difference.m_uHazard & call->m_uHazards) != 0 &&
                        (difference.m_pState == nullptr ||
                         (pg[i].m_outcome.m_bFailed &&
                          pg[i].m_setStates.count(difference.m_pState) != 0)))
                        return true;
                }
            }
            // The snapshots are printed only when they differ, so that a difference in the result
            // or the log is not buried under equal tables.
            ADD_FAILURE() << where << "sqlite:     " << lite[i].m_outcome.m_strText << " "
                          << show(lite[i].m_outcome.m_strError, 300) << "\n"
                          << server->m_strName << ": " << pg[i].m_outcome.m_strText << " "
                          << show(pg[i].m_outcome.m_strError, 300) << "\n"
                          << "log on sqlite:\n"
                          << lite[i].m_strLog << lite[i].m_strErrors << "log on "
                          << server->m_strName << ":\n"
                          << pg[i].m_strLog << pg[i].m_strErrors
                          << (lite[i].m_strSnapshot == pg[i].m_strSnapshot
                                  ? std::string("stored: the same\n")
                                  : "stored on sqlite:\n" + lite[i].m_strSnapshot + "stored on " +
                                        server->m_strName + ":\n" + pg[i].m_strSnapshot);
            return false;
        }
        return true;
    }

    // Declared before the sides and so destroyed after them, which closes the SQLite file's direct
    // connection while the folder still exists.
    fmdbtest::TempDir m_dir;
    Side m_sqlite, m_plain, m_legacy, m_spaced;
    // Numbers the configuration files written so far.
    int m_iConfigs = 0;
};

TEST_F(EngineDiffTest, PostgresqlOnlyEveryCallAgreesOnBothEngines) {
    int calls = 0;
    // Replays one seed on fresh pools and stops there. A failure that needs the state of earlier
    // episodes does not come back this way.
    if (const char* replay = std::getenv("FMDB_DIFF_SEED")) {
        EXPECT_TRUE(episode(std::strtoull(replay, nullptr, 10), &calls));
        return;
    }
    // Episodes follow one another on the same pooled connections, so a failure may depend on
    // the episodes before it: FMDB_DIFF_BASE and FMDB_DIFF_EPISODES replay a run as it went.
    const char* seconds = std::getenv("FMDB_DIFF_SECONDS");
    const char* base = std::getenv("FMDB_DIFF_BASE");
    const char* count = std::getenv("FMDB_DIFF_EPISODES");
    // atoi gives 0 for a text that is no number, and the deadline has then passed before the first
    // episode.
    const auto budget = std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 60);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // The base is drawn once and the later seeds count up from it, so one number is enough to
    // describe the whole run.
    const std::uint64_t first =
        base != nullptr ? std::strtoull(base, nullptr, 10) : std::random_device()();
    // Written at once, so that a run that crashes still names its seeds.
    std::cerr << "episodes from seed " << first << " (FMDB_DIFF_BASE=" << first << ")" << std::endl;
    int episodes = 0;
    // With a count given the time no longer matters. Otherwise the clock is read between episodes,
    // so the last one may run past the deadline.
    while (count != nullptr ? episodes < std::atoi(count)
                            : std::chrono::steady_clock::now() < deadline) {
        // With base 100 and a failure in the third episode, episodes is 2 and the seed 102. The
        // message then says FMDB_DIFF_EPISODES=3, which runs 100, 101 and 102 again.
        if (!episode(first + static_cast<std::uint64_t>(episodes), &calls)) {
            ADD_FAILURE() << "the run as it went: FMDB_DIFF_BASE=" << first
                          << " FMDB_DIFF_EPISODES=" << episodes + 1;
            break;
        }
        ++episodes;
    }
    std::cout << episodes << " episodes, " << calls << " calls compared (seeds from " << first
              << ")\n";
}

// The list of engine differences in docs/postgresql.md is kDifferences: each row's reason stands
// there.
TEST(EngineDiffReadme, PostgresqlOnlyListsEveryDifference) {
    // FMDB_SOURCE_DIR has to be a string literal defined by the build, so that the document is
    // found whatever the working directory is.
    const std::string path = std::string(FMDB_SOURCE_DIR) + "/docs/postgresql.md";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    std::string readme;
    char buffer[4096];
    // Reads up to 4096 bytes at a time and appends only what was read; a short last block is added
    // before the next read gives 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        readme.append(buffer, n);
    std::fclose(file);
    // Lines wrap anywhere: compare with every run of white space as one space.
    std::string flat;
    for (char c : readme) {
        // White space at the very start is dropped, and in a run only the first character leaves a
        // space, so a wrapped and indented line reads as if written on one.
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    // Checks every row, those with hazard 0 included, in one direction: a row missing from the
    // document fails, while an extra line in the document goes unnoticed.
    for (const Difference& difference : kDifferences) {
        EXPECT_NE(flat.find(std::string("- ") + difference.m_pWhen + ": " + difference.m_pWhy),
                  std::string::npos)
            << "docs/postgresql.md lacks the line: - " << difference.m_pWhen << ": "
            << difference.m_pWhy;
    }
}

}  // namespace
