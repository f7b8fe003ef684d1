// fmdbctl: the operator's command-line tool over the alarm-database library.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Commands.h"
#include "fmdb/fmdb_version.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace {

// The name of the subcommand that ran, for the error line.
std::string commandName(const CLI::App& app) {
    // Returns on the first parsed subcommand and looks no deeper: a failure in "temp init" is
    // reported as "fmdbctl temp". With none parsed, the bare tool name remains.
    for (const CLI::App* sub : app.get_subcommands())
        return "fmdbctl " + sub->get_name();
    return "fmdbctl";
}

// The first word of the command line that names no option, for the line about an unknown
// command; empty when there is none.
std::string strayWord(const CLI::App& app) {
    for (const std::string& word : app.remaining()) {
        if (!word.empty() && word[0] != '-')
            return word;
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fmdbctl;
    // A closed output pipe makes the write fail with EPIPE, reported as a failure with its line,
    // instead of ending the process by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    GlobalOptions options;
    CLI::App app(
        "fmdbctl: look at and work on the alarm database through the fmdb library, "
        "with the same configuration file, pool, locks and trace as the server.\n"
        "The configuration is $FMDB_CONFIG, else fmdb.ini in the working folder.\n"
        "Exit status: 0 done, 1 the operation failed, 2 usage or configuration error.",
        "fmdbctl");
    app.set_version_flag("--version", std::string("fmdbctl ") + fmdbVersion());
    app.add_option("--config", options.m_strConfig,
                   "the configuration file (sets FMDB_CONFIG for this run)");
    CLI::Option* format =
        app.add_option("--format", options.m_eFormat,
                       "output of results: table (default), csv, json")
            ->transform(CLI::CheckedTransformer(
                std::map<std::string, OutputFormat>{{"table", OutputFormat::Table},
                                                    {"csv", OutputFormat::Csv},
                                                    {"json", OutputFormat::Json}},
                CLI::ignore_case))
            ->option_text("csv|json|table");
    app.add_flag("--json", options.m_bJson, "the same as --format json");
    app.add_flag("-q,--quiet", options.m_bQuiet, "no progress display");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Run fmdbctl COMMAND --help for a command's options. Database errors are "
        "explained in one line; the trace file holds the library's full account.");

    addCheckCommand(app, options);
    addSqlCommand(app, options);
    addCatalogCommands(app, options);
    addMetadataCommands(app, options);
    addImportCommand(app, options);
    addExportCommand(app, options);
    addIdsCommand(app, options);
    addSchemaObjectCommands(app, options);
    addPoolCommand(app, options);
    addDemoCommand(app, options);

    // The configuration path must be in place before a callback touches the library.
    app.parse_complete_callback([&options, format]() {
        options.m_bFormatGiven = format->count() > 0;
        if (!options.m_strConfig.empty())
            ::setenv("FMDB_CONFIG", options.m_strConfig.c_str(), 1);
        discardTraceWithoutConfiguration();
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string word = app.get_subcommands().empty() ? strayWord(app) : std::string();
        if (!word.empty()) {
            std::fprintf(stderr, "fmdbctl: no command '%s'; see fmdbctl --help\n", word.c_str());
            return kExitUsage;
        }
        app.exit(e);
        return kExitUsage;
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", commandName(app).c_str(), oneLine(e.what()).c_str());
        return e.exitCode();
    } catch (SAException& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: database error: %s\n", commandName(app).c_str(),
                     oneLine(e.ErrText().str()).c_str());
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", commandName(app).c_str(), oneLine(e.what()).c_str());
        return kExitFailed;
    }
    // Output still buffered is written now, so that a full disk or a closed pipe is reported.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", commandName(app).c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    return kExitDone;
}
