// fmdbctl ids: the persistent identifier counters of an ID table, shown or set.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "Commands.h"
#include "ResultOutput.h"
#include "fmdb/FMId2DButil/CFMId2DButil.h"
#include "fmdb/common/ResultCodes.h"

namespace fmdbctl {
namespace {

using IdMap = std::map<Orvofm::FMIDTYPE, Orvofm::SFMID>;

// The width of long on the target, used in the messages about numbers that do not fit: 64 on
// 64-bit Linux, 32 on a 32-bit target.
constexpr int kLongBits = static_cast<int>(sizeof(long) * CHAR_BIT);

// Reads a whole number into *value; false for anything else. A number that the target's long
// cannot hold (beyond 32 bits on a 32-bit target) sets *outOfRange and is refused too, rather
// than cut to LONG_MAX or LONG_MIN.
bool parseLong(const std::string& text, long* value, bool* outOfRange) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    *outOfRange = errno == ERANGE;
    // Empty text, text with no digits and trailing characters are all refused: "12x" stops at the
    // x, so *end is not the terminator. Leading blanks pass, because strtol skips them.
    return !text.empty() && end != text.c_str() && *end == '\0' && !*outOfRange;
}

IdMap loadIds(const std::string& table) {
    TraceDetail detail;
    IdMap ids;
    if (Orvofmdb::CFMId2DButil::initDBIdFromDB(table, ids) != Orvofmdb::kFMDBSuccess)
        throw ToolError(kExitFailed,
                        "cannot read the ID table " + table + ": " + detail.reason() + seeTrace());
    return ids;
}

// A kind by its name (ID_CSN, case ignored) or number.
Orvofm::FMIDTYPE parseKind(const std::string& text) {
    // The names come from the library's initial configuration rather than from a table, so a name
    // can be looked up before loadIds has run.
    IdMap known;
    Orvofmdb::CFMId2DButil::GetInitCfg(known);
    for (const auto& entry : known) {
        if (strcasecmp(entry.second.m_strName.c_str(), text.c_str()) == 0)
            return entry.first;
    }
    long value = 0;
    bool outOfRange = false;
    if (!parseLong(text, &value, &outOfRange)) {
        // Overflow is reported apart from an unknown name, since the text is a number and the list
        // of names would not help.
        if (outOfRange)
            throw ToolError(kExitUsage, "the identifier kind " + text +
                                            " does not fit in a long of " +
                                            std::to_string(kLongBits) + " bits");
        throw ToolError(kExitUsage, "unknown identifier kind \"" + text +
                                        "\": give ID_LISTID, ID_PRELOGID, ID_TEMPTABLE, ID_CSN "
                                        "or a number");
    }
    // A number is not checked against the known kinds, so a table may hold kinds that have no name
    // in the library.
    return static_cast<Orvofm::FMIDTYPE>(value);
}

void printIds(const IdMap& ids, OutputFormat format) {
    ResultSet result;
    result.m_vecColumns = {"kind", "name", "id", "timer"};
    // The map is ordered by kind, so the rows come out in that order whatever the order in the
    // table.
    for (const auto& entry : ids) {
        result.m_vecRows.push_back({Cell{Cell::Number, std::to_string(entry.first)},
                                    Cell{Cell::Text, entry.second.m_strName},
                                    Cell{Cell::Number, std::to_string(entry.second.m_lDBId)},
                                    Cell{Cell::Number, std::to_string(entry.second.m_lTimer)}});
    }
    printResult(result, format, stdout);
}

void setId(const std::string& table, const std::string& kindText, const std::string& valueText,
           OutputFormat format) {
    // The kind and the value are both read before the table is loaded or written, so a mistyped
    // argument changes nothing in it.
    const Orvofm::FMIDTYPE kind = parseKind(kindText);
    long value = 0;
    bool outOfRange = false;
    if (!parseLong(valueText, &value, &outOfRange))
        throw ToolError(kExitUsage, "the ID \"" + valueText + "\" is not a whole number" +
                                        (outOfRange ? " that a long of " +
                                                          std::to_string(kLongBits) + " bits holds"
                                                    : std::string()));
    // The stored records are loaded first because the write takes a whole record: just the ID is
    // replaced below, and the timer and name go back as they were read.
    IdMap ids = loadIds(table);
    Orvofm::SFMID& record = ids[kind];  // a kind of its own starts with no name
    record.m_lDBId = value;
    TraceDetail detail;
    if (Orvofmdb::CFMId2DButil::setDBIdToDB(table, kind, record) != Orvofmdb::kFMDBSuccess)
        throw ToolError(kExitFailed, "cannot store the ID of kind " + std::to_string(kind) +
                                         " in " + table + ": " + detail.reason() + seeTrace());
    // A successful return from the store is not taken as proof. The ID is read again from the
    // table, and a failed read or a different value ends the command with an error.
    long stored = 0;
    if (Orvofmdb::CFMId2DButil::getDBId(table, kind, stored) != Orvofmdb::kFMDBSuccess ||
        stored != value)
        throw ToolError(kExitFailed, "the ID of kind " + std::to_string(kind) + " in " + table +
                                         " does not read back as stored" + seeTrace());
    // The row shown is the record that was sent, whose ID the check above has just compared with
    // the table; its name and timer are those loaded before the write.
    printIds(IdMap{{kind, record}}, format);
}

}  // namespace

void addIdsCommand(CLI::App& app, const GlobalOptions& options) {
    CLI::App* ids = app.add_subcommand(
        "ids", "The identifier counters of an ID table (columns IdType, Id, Timer and a name).");
    // One of show or set must be given; ids alone is a usage error from the parser.
    ids->require_subcommand(1);

    // The option parser fills this string during parsing, after this function has returned, so the
    // callback keeps a shared owner. options is captured by reference and must outlive app.
    auto showTable = std::make_shared<std::string>();
    CLI::App* show = ids->add_subcommand("show", "Show the stored ID and timer of every kind.");
    show->add_option("table", *showTable, "the ID table")->required();
    show->callback([showTable, &options]() {
        // The name is checked before the database is opened, so a bad one fails without a
        // connection.
        requirePlainName("table", *showTable);
        openDatabase();
        printIds(loadIds(*showTable), options.format());
    });

    auto setTable = std::make_shared<std::string>();
    auto kind = std::make_shared<std::string>();
    // Taken as text and read here: the option parser would cut a number beyond long to fit.
    auto value = std::make_shared<std::string>();
    CLI::App* set = ids->add_subcommand(
        "set", "Store VALUE as the ID of KIND (keeping its timer), then read it back.");
    set->add_option("table", *setTable, "the ID table")->required();
    set->add_option("kind", *kind, "ID_LISTID, ID_PRELOGID, ID_TEMPTABLE, ID_CSN or a number")
        ->required();
    set->add_option("value", *value, "the ID to store")->required();
    // The callback runs after the three required arguments have been filled in. The value is still
    // raw text here; setId turns it into a number and refuses one that does not fit.
    set->callback([setTable, kind, value, &options]() {
        requirePlainName("table", *setTable);
        openDatabase();
        setId(*setTable, *kind, *value, options.format());
    });
}

}  // namespace fmdbctl
