// fmdbctl temp and view: temporary id tables and the view of the current-alarm table.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "Commands.h"
#include "ResultOutput.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"

namespace fmdbctl {
namespace {

// Whole numbers, one a line; blank lines are skipped.
std::set<long> readIds(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw ToolError(kExitUsage, "cannot read " + path);
    std::set<long> ids;
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        // Files with Windows line ends leave a '\r' behind after getline; it goes first, because
        // the check of what follows the number accepts only blanks and tabs.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Without this test a line of blanks would be stored as id 0: strtol converts nothing and
        // leaves end at the start, and the loop below then walks over the blanks to the closing
        // null.
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        char* end = nullptr;
        // strtol sets errno when a number is out of range but does not clear it on success, so an
        // old value would make a good line fail.
        errno = 0;
        const long id = std::strtol(line.c_str(), &end, 10);
        while (*end == ' ' || *end == '\t')
            ++end;
        // "42 " is accepted; "42x" and "4 2" stop at a character that is not the closing null, and
        // a number too large for long sets errno.
        if (*end != '\0' || errno != 0)
            throw ToolError(kExitFailed, "line " + std::to_string(number) + " of " + path +
                                             " is not a whole number: \"" + line +
                                             "\"; nothing was written");
        ids.insert(id);
    }
    return ids;
}

// Only the names that "temp drop" removes: t_fdn_... and t_Nefdn_... (letters in any case,
// as the engines compare names).
void requireTempName(const std::string& table) {
    // The general name check comes first, so a name with a blank or a quote is refused for that
    // reason even when its prefix is right.
    requirePlainName("table", table);
    for (const char* prefix : {"t_fdn_", "t_Nefdn_"}) {
        // Something must follow the prefix: "T_FDN_1" passes, while "t_fdn_" alone is refused.
        const std::size_t n = std::strlen(prefix);
        if (table.size() > n && strncasecmp(table.c_str(), prefix, n) == 0)
            return;
    }
    throw ToolError(kExitUsage, "refused temporary table name \"" + table +
                                    "\": it must begin with t_fdn_ or t_Nefdn_, the names that "
                                    "fmdbctl temp drop removes");
}

void initTemp(const std::string& table, const std::string& path) {
    requireTempName(table);
    // The whole file is read and checked before the database is opened, so a bad line ends the
    // command with the table as it was.
    const std::set<long> ids = readIds(path);
    openDatabase();
    // Created only after openDatabase has returned, because that function runs a capture of its
    // own and captures do not nest. It must exist before the library call whose errors reason()
    // reports.
    TraceDetail detail;
    if (!Orvofmdb::CFMDBTools::initTempTable(ids, table))
        throw ToolError(kExitFailed, "cannot fill the temporary table " + table + ": " +
                                         detail.reason() + seeTrace());
    writeOut("temporary table " + table + " holds " + std::to_string(ids.size()) + " ids\n",
             stdout);
}

}  // namespace

// Registers the two command groups and does no work itself; the work is in the callbacks, which
// CLI11 runs once the command line is parsed. The global options are not used here, since these
// commands print plain confirmation lines in every format.
void addSchemaObjectCommands(CLI::App& app, const GlobalOptions&) {
    CLI::App* temp = app.add_subcommand(
        "temp",
        "Temporary id tables: fill one from a file, or drop them all (the tables whose "
        "names begin with t_fdn_ or t_Nefdn_).");
    temp->require_subcommand(1);
    // The parser writes into these strings after this function has returned. The callback's copies
    // of the shared pointers keep them alive until then, where references to locals would dangle.
    auto table = std::make_shared<std::string>();
    auto file = std::make_shared<std::string>();
    CLI::App* init = temp->add_subcommand(
        "init",
        "(Re)create TABLE(id int) with its index and fill it with the ids of FILE, one "
        "whole number a line. TABLE begins with t_fdn_ or t_Nefdn_, so that temp drop "
        "removes it.");
    init->add_option("table", *table, "the table, such as t_fdn_42")->required();
    init->add_option("file", *file, "the ids, one a line")->required();
    init->callback([table, file]() { initTemp(*table, *file); });
    CLI::App* drop = temp->add_subcommand("drop", "Drop every t_fdn_ and t_Nefdn_ table.");
    drop->callback([]() {
        openDatabase();
        Orvofmdb::CFMDBTools::dropTempTable();
        writeOut("dropped the temporary tables\n", stdout);
    });

    CLI::App* view = app.add_subcommand("view", "The view of every row of tbl_cur_alm.");
    view->require_subcommand(1);
    auto createName = std::make_shared<std::string>();
    CLI::App* create = view->add_subcommand(
        "create", "Create (or replace) view NAME as select * from tbl_cur_alm.");
    create->add_option("name", *createName, "the view")->required();
    create->callback([createName]() {
        // The name is checked before the database is opened, so a refused name costs no connection
        // and ends with the usage status.
        requirePlainName("view", *createName);
        openDatabase();
        TraceDetail detail;
        // This call gives a result code that has to be compared with kFMDBSuccess, whereas
        // dropView and initTempTable are tested as true for success.
        if (Orvofmdb::CFMDBTools::createCurAlmTableView(*createName) != Orvofmdb::kFMDBSuccess)
            throw ToolError(kExitFailed, "cannot create view " + *createName + ": " +
                                             detail.reason() + seeTrace());
        writeOut("created view " + *createName + "\n", stdout);
    });
    // A separate string from createName, so that each subcommand's option has its own storage.
    auto dropName = std::make_shared<std::string>();
    CLI::App* dropView = view->add_subcommand("drop", "Drop view NAME if it exists.");
    dropView->add_option("name", *dropName, "the view")->required();
    dropView->callback([dropName]() {
        requirePlainName("view", *dropName);
        openDatabase();
        TraceDetail detail;
        if (!Orvofmdb::CFMDBTools::dropView(*dropName))
            throw ToolError(kExitFailed,
                            "cannot drop view " + *dropName + ": " + detail.reason() + seeTrace());
        writeOut("dropped view " + *dropName + "\n", stdout);
    });
}

}  // namespace fmdbctl
