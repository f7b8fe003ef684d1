// fmdbctl ids: the persistent identifier counters of an ID table, shown or set.
#include <strings.h>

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
    IdMap known;
    Orvofmdb::CFMId2DButil::GetInitCfg(known);
    for (const auto& entry : known) {
        if (strcasecmp(entry.second.m_strName.c_str(), text.c_str()) == 0)
            return entry.first;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        throw ToolError(kExitUsage, "unknown identifier kind \"" + text +
                                        "\": give ID_LISTID, ID_PRELOGID, ID_TEMPTABLE, ID_CSN "
                                        "or a number");
    return static_cast<Orvofm::FMIDTYPE>(value);
}

void printIds(const IdMap& ids, OutputFormat format) {
    ResultSet result;
    result.m_vecColumns = {"kind", "name", "id", "timer"};
    for (const auto& entry : ids) {
        result.m_vecRows.push_back({Cell{Cell::Number, std::to_string(entry.first)},
                                    Cell{Cell::Text, entry.second.m_strName},
                                    Cell{Cell::Number, std::to_string(entry.second.m_lDBId)},
                                    Cell{Cell::Number, std::to_string(entry.second.m_lTimer)}});
    }
    printResult(result, format, stdout);
}

void setId(const std::string& table, const std::string& kindText, long value, OutputFormat format) {
    const Orvofm::FMIDTYPE kind = parseKind(kindText);
    IdMap ids = loadIds(table);
    Orvofm::SFMID& record = ids[kind];  // a kind of its own starts with no name
    record.m_lDBId = value;
    TraceDetail detail;
    if (Orvofmdb::CFMId2DButil::setDBIdToDB(table, kind, record) != Orvofmdb::kFMDBSuccess)
        throw ToolError(kExitFailed, "cannot store the ID of kind " + std::to_string(kind) +
                                         " in " + table + ": " + detail.reason() + seeTrace());
    long stored = 0;
    if (Orvofmdb::CFMId2DButil::getDBId(table, kind, stored) != Orvofmdb::kFMDBSuccess ||
        stored != value)
        throw ToolError(kExitFailed, "the ID of kind " + std::to_string(kind) + " in " + table +
                                         " does not read back as stored" + seeTrace());
    printIds(IdMap{{kind, record}}, format);
}

}  // namespace

void addIdsCommand(CLI::App& app, const GlobalOptions& options) {
    CLI::App* ids = app.add_subcommand(
        "ids", "The identifier counters of an ID table (columns IdType, Id, Timer and a name).");
    ids->require_subcommand(1);

    auto showTable = std::make_shared<std::string>();
    CLI::App* show = ids->add_subcommand("show", "Show the stored ID and timer of every kind.");
    show->add_option("table", *showTable, "the ID table")->required();
    show->callback([showTable, &options]() {
        requirePlainName("table", *showTable);
        openDatabase();
        printIds(loadIds(*showTable), options.format());
    });

    auto setTable = std::make_shared<std::string>();
    auto kind = std::make_shared<std::string>();
    auto value = std::make_shared<long>(0);
    CLI::App* set = ids->add_subcommand(
        "set", "Store VALUE as the ID of KIND (keeping its timer), then read it back.");
    set->add_option("table", *setTable, "the ID table")->required();
    set->add_option("kind", *kind, "ID_LISTID, ID_PRELOGID, ID_TEMPTABLE, ID_CSN or a number")
        ->required();
    set->add_option("value", *value, "the ID to store")->required();
    set->callback([setTable, kind, value, &options]() {
        requirePlainName("table", *setTable);
        openDatabase();
        setId(*setTable, *kind, *value, options.format());
    });
}

}  // namespace fmdbctl
