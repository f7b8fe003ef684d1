// fmdbctl check: the effective configuration, where each value came from, what was refused,
// whether the database answers, and whether the connection to a server is encrypted.
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "Commands.h"
#include "ResultOutput.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/Setting.h"
#include "fmdb/platform/host/SysConfigure.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace fmdbctl {
namespace {

// Reports how the tool is configured and whether its database answers. One CheckReport passes
// through three steps: readSettings fills the rows and the refused lines, connect tries the
// database if the configuration was accepted, and print writes the result. The callback turns the
// report's two flags into an exit code only after printing, so the settings are shown even when
// the check fails. For a PostgreSQL server the session is also asked whether it uses TLS.
const char* const kConfigGroup = "/orvo/ifms/fmdb/config";

// One output row. All four members are display text, so numbers are converted before they are
// stored, and an empty note means there is nothing to add.
struct Setting {
    std::string m_strName;
    std::string m_strValue;
    std::string m_strSource;
    std::string m_strNote;
};

// The flags start as false and the texts empty, so a step that is skipped or breaks off leaves the
// report saying "not usable" and "not encrypted".
struct CheckReport {
    std::vector<Setting> m_vecSettings;
    // Trace lines gathered while the settings were read, without the optional lookups; the first
    // one becomes the reason in the final error.
    std::vector<std::string> m_vecRefused;
    // Set by readSettings, but connect can clear it again when opening fails with a usage error.
    bool m_bConfigOk = false;
    // Becomes true only after every query in connect has succeeded.
    bool m_bUsable = false;
    bool m_bServer = false;     // a database server, not an embedded file
    bool m_bEncrypted = false;  // the server's word on the connection that was opened
    std::string m_strProtocol;
    std::string m_strCipher;
    std::string m_strVersion;
    // Filled by connect alone; the table output does not contain it, so there it reaches the user
    // through the ToolError thrown at the end.
    std::string m_strError;
};

// A variable that is set but empty counts as unset. source is changed only when the variable wins,
// so the caller fills it beforehand with the text that fits the fallback.
std::string envOr(const char* name, const std::string& fallback, std::string& source) {
    const char* value = std::getenv(name);
    if (value && *value) {
        source = std::string("environment (") + name + ")";
        return value;
    }
    return fallback;
}

// The password's source, never the secret: the entry holds it as plain text, so it is wiped
// here at once.
std::string passwordSource(std::map<std::string, std::string>& entry) {
    std::string source = "none (no password_file, password_env or password key)";
    // Precedence is password_file, then password_env, then password. An empty value in the first
    // two is passed over, while the password key counts by its mere presence.
    auto file = entry.find("password_file");
    auto env = entry.find("password_env");
    if (file != entry.end() && !file->second.empty()) {
        source = "password_file " + file->second;
    } else if (env != entry.end() && !env->second.empty()) {
        source = "password_env " + env->second;
    } else if (entry.count("password")) {
        source = "password key of the configuration file (readable by its owner only)";
    }
    // Runs whichever source won, since an entry may hold a password key next to password_file. The
    // characters are overwritten first because clear() by itself only resets the length.
    auto plain = entry.find("password");
    if (plain != entry.end()) {
        for (char& c : plain->second)
            c = '*';
        plain->second.clear();
    }
    return source;
}

// Lines of the library that are no refusal: an optional key or section left out.
bool isOptionalLookup(const std::string& line) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test; a
    // failed lookup of any key outside trace/ still counts as refused.
    return line.rfind("Setting::getParamValue trace/", 0) == 0;
}

// The server entry's value of key, or fallback with the source "default".
void addEntryValue(CheckReport& report, const std::map<std::string, std::string>& entry,
                   const std::string& entryName, const char* label, const char* key,
                   const std::string& fallback, const std::string& note) {
    // An empty value is treated like a missing key: both show the fallback and the source
    // "default". The label is what the user sees and key is what the entry is searched for, as
    // with "hosts" and serverName.
    const auto it = entry.find(key);
    const bool given = it != entry.end() && !it->second.empty();
    report.m_vecSettings.push_back({label, given ? it->second : fallback,
                                    given ? entryName + " " + key : std::string("default"), note});
}

// The TLS keys of a server entry as written (the key file by its path only; the entry never
// holds its contents).
void addTlsSettings(const std::map<std::string, std::string>& entry, const std::string& entryName,
                    CheckReport& report) {
    addEntryValue(report, entry, entryName, "sslrootcert", "sslrootcert", "(not set)",
                  "the CA that signed the server's certificate");
    addEntryValue(report, entry, entryName, "sslcert", "sslcert", "(not set)",
                  "the client certificate");
    addEntryValue(report, entry, entryName, "sslkey", "sslkey", "(not set)",
                  "its private key, readable by its owner only");
    addEntryValue(report, entry, entryName, "sslcrl", "sslcrl", "(not set)",
                  "certificates revoked by the CA");
}

void readSettings(CheckReport& report, const GlobalOptions& options) {
    std::string pathSource = "default (fmdb.ini in the working folder)";
    // Only the source text changes for --config; the path shown is still the one envOr returned,
    // so the option's value has to be in FMDB_CONFIG before this runs.
    const std::string path = envOr("FMDB_CONFIG", "fmdb.ini", pathSource);
    if (!options.m_strConfig.empty())
        pathSource = "option --config";
    report.m_vecSettings.push_back({"configuration file", path, pathSource, ""});

    // Has to exist before the first lookup, because the refused lines are taken from it at the end
    // of this function.
    TraceDetail detail;
    std::map<std::string, std::string> group;
    OrvoSetting::Setting::instance()->getGroupParams(kConfigGroup, group);
    Orvofmdb::CFMDBConnectParams params;
    const int rc = Orvofmdb::CDBMaintain::getDBInitPara(params);
    // Decides whether the server entry is read below and whether the callback calls connect at
    // all.
    report.m_bConfigOk = rc == Orvofmdb::kFMDBSuccess;
    if (group.empty()) {
        // No file (or no group): show what the same file without these keys gives, as the
        // maintainer reads an empty group: maximum 0 + 10, one initial and kept connection, no
        // idle time-out, the connection wait of a new record.
        params.m_nMaxConnections = 10;
        params.m_nInitConnections = 1;
        params.m_nKeepConnections = 1;
        params.m_nTimeout = 0;
        params.m_nConnPoolTimeout = 1800;
    }
    // Looks only at whether the key is present, so a key with an empty value is still reported as
    // coming from the file.
    auto from = [&](const char* key) {
        return group.count(key) ? std::string("file [") + kConfigGroup + "] " + key
                                : std::string("default");
    };
    // Quotes a value that is present, which keeps an empty one ("") apart from "(missing)".
    auto raw = [&](const char* key) {
        auto it = group.find(key);
        return it == group.end() ? std::string("(missing)") : "\"" + it->second + "\"";
    };

    // The maintainer's connDatabase raises a maximum of 0 or 1 to 3.
    const unsigned int maximum = params.m_nMaxConnections <= 1 ? 3 : params.m_nMaxConnections;
    // The value is the effective one and the note holds the raw text it came from. A computed
    // maximum of 1 is shown as 3, while 2 stays 2.
    report.m_vecSettings.push_back(
        {"maximum connections", std::to_string(maximum), from("connection"),
         "connection " + raw("connection") + " + 10; 0 or missing gives 10; 1 or less gives 3"});
    report.m_vecSettings.push_back(
        {"initial connections", std::to_string(params.m_nInitConnections), from("minconnection"),
         "minconnection " + raw("minconnection") + "; 0 gives 1"});
    report.m_vecSettings.push_back({"kept connections", std::to_string(params.m_nKeepConnections),
                                    from("keepconnection"),
                                    "keepconnection " + raw("keepconnection") + "; 0 gives 1"});
    // By the rule in the note, a timeout of 4000 is shown as 600 beside the raw "4000", which
    // tells the user why the two differ.
    report.m_vecSettings.push_back({"idle time-out (s)", std::to_string(params.m_nTimeout),
                                    from("timeout"),
                                    "timeout " + raw("timeout") + "; above 3600 gives 600"});
    report.m_vecSettings.push_back(
        {"connection wait (s)", std::to_string(params.m_nConnPoolTimeout), from("connpooltimeout"),
         "connpooltimeout " + raw("connpooltimeout") +
             "; default 1800, above 3600 gives 1800, at least the idle time-out"});
    report.m_vecSettings.push_back({"database section", group["dbsection"], from("dbsection"), ""});
    report.m_vecSettings.push_back({"database name", params.m_strDBName,
                                    "file [/orvo/ifms/databaseparam/" + group["dbsection"] + "]",
                                    ""});
    // Type, service, user and the server entry depend on params having been filled successfully,
    // so a rejected configuration ends with the rows above and the trace rows below.
    if (report.m_bConfigOk) {
        const std::string entryName = "file [dbserver:" + params.m_strDBName + "]";
        // An unknown type is only noted here; it does not clear m_bConfigOk.
        report.m_vecSettings.push_back({"type", params.m_strDBType, entryName,
                                        GetDBType(params.m_strDBType) == SA_Client_NotSpecified
                                            ? "no driver for this type"
                                            : ""});
        report.m_vecSettings.push_back({"service", params.m_strServiceName, entryName, ""});
        report.m_vecSettings.push_back({"user", params.m_strUserName, entryName, ""});
        std::map<std::string, std::string> entry;
        Orvocommon::SysConfigure().getDBServerInfoByDBName(params.m_strDBName, entry);
        // passwordSource also wipes the password in entry, so it must stay ahead of the other uses
        // of the map; the value column is a fixed text.
        report.m_vecSettings.push_back({"password", "(not shown)", passwordSource(entry), ""});
        // True for PostgreSQL only. It selects the rows below, the TLS query in connect and the
        // encryption lines in print.
        report.m_bServer = GetDBType(params.m_strDBType) == SA_PostgreSQL_Client;
        if (report.m_bServer) {
            // The fallbacks from here on are fixed texts, not values asked from the driver, so a
            // default changed there must be changed here too. Values that are given are shown as
            // written, without conversion.
            addEntryValue(report, entry, entryName, "hosts", "serverName",
                          "libpq's (PGHOST or the local socket)",
                          "a comma-separated list: the first that accepts writes is taken");
            addEntryValue(report, entry, entryName, "ports", "serverPort",
                          "libpq's (PGPORT or 5432)", "one, or one a host");
            addEntryValue(report, entry, entryName, "sslmode", "sslmode", "libpq's (prefer)",
                          "libpq's values; verify-full checks the server's name");
            addEntryValue(report, entry, entryName, "connect time-out (ms)", "connectTimeoutMs",
                          "10000", "rounded up to whole seconds");
            addEntryValue(report, entry, entryName, "statement time-out (ms)", "statementTimeoutMs",
                          "none", "");
            addEntryValue(report, entry, entryName, "keepalive (ms)", "keepaliveMs", "30000",
                          "a lost peer is found within about twice it; 0 the system's");
            addEntryValue(report, entry, entryName, "application name prefix", "applicationName",
                          "fmdb", "sessions are named <prefix>/<program>/<pid>");
            addTlsSettings(entry, entryName, report);
        } else {
            addEntryValue(report, entry, entryName, "busy time-out (ms)", "busyTimeoutMs", "5000",
                          "");
        }
    }
    std::string traceSource = "file [trace] file, else default fmdb.log";
    // Called only for its effect on traceSource; the returned value is dropped because traceFile()
    // supplies the path.
    envOr("FMDB_TRACE_FILE", "", traceSource);
    const std::string trace = traceFile();
    // Tested last so that it replaces either of the earlier source texts.
    if (trace == kNoTraceFile)
        traceSource = "no configuration file: nothing is kept";
    report.m_vecSettings.push_back({"trace file", trace, traceSource, "\"-\" is stderr"});
    std::string levelSource = "file [trace] level, else default 3";
    std::string level;
    // level stays empty if the key is not found, which the next line turns into "3".
    OrvoSetting::Setting::instance()->getParamValue("trace/level", level);
    // The environment beats the file: with level 5 in the file and FMDB_TRACE_LEVEL=2, the row
    // shows 2 and names the variable.
    level = envOr("FMDB_TRACE_LEVEL", level.empty() ? "3" : level, levelSource);
    report.m_vecSettings.push_back(
        {"trace level", level, levelSource, "2 detail, 3 info, 5 errors"});
    // Comes after the last lookup so that lines from all of them are included; the trace/level
    // lookup may itself leave one, which isOptionalLookup drops.
    for (const std::string& line : detail.errors()) {
        if (!isOptionalLookup(line))
            report.m_vecRefused.push_back(line);
    }
}

// Stores ToolError from opening and SAException from the queries in the report instead of passing
// them on, because the callback still has to print the settings.
void connect(CheckReport& report) {
    try {
        openDatabase();
    } catch (const ToolError& e) {
        report.m_strError = e.what();
        // A usage error means the configuration is at fault, so the callback will end with
        // kExitUsage and not kExitFailed.
        if (e.exitCode() == kExitUsage)
            report.m_bConfigOk = false;
        return;
    }
    // Started after opening, so noPoolConnection explains the failed request for a connection and
    // not something from earlier.
    TraceDetail detail;
    try {
        Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        // The guard must be tested before guard.ptr() is handed to a command.
        if (!guard) {
            report.m_strError = noPoolConnection(detail);
            return;
        }
        SACommand command(guard.ptr(), SAString("select @@version"), SA_CmdSQLStmt);
        command.Execute();
        // Fields are counted from 1. Without a row the version stays empty, and the database still
        // counts as usable.
        while (command.FetchNext())
            report.m_strVersion = command.Field(1).asString().str();
        if (report.m_bServer) {
            // The server's view of this very session: TLS or not, and what was agreed.
            SACommand tls(guard.ptr(),
                          SAString("select case when ssl then 1 else 0 end, coalesce(version, ''), "
                                   "coalesce(cipher, '') "
                                   "from pg_stat_ssl where pid = pg_backend_pid()"),
                          SA_CmdSQLStmt);
            // pg_stat_ssl has one row per backend, and the pid condition picks this session's. Its
            // version and cipher are null without TLS, hence the coalesce to empty strings.
            tls.Execute();
            while (tls.FetchNext()) {
                // The query turns the boolean into 1 or 0 so that it can be read as a number. If
                // no row comes back, m_bEncrypted keeps its initial false.
                report.m_bEncrypted = tls.Field(1).asLong() != 0;
                report.m_strProtocol = tls.Field(2).asString().str();
                report.m_strCipher = tls.Field(3).asString().str();
            }
        }
        // Must stay the last step: if the TLS query throws, the database is reported as not usable
        // even though the version was already read.
        report.m_bUsable = true;
    } catch (SAException& e) {
        report.m_strError = "the database does not answer: " + e.ErrText().str() + seeTrace();
    }
}

// JSON puts the whole report into one object, error included; the other formats get the settings
// as a table followed by plain lines for the refusals and the database state.
void print(const CheckReport& report, OutputFormat format) {
    if (format == OutputFormat::Json) {
        // ordered_json keeps the keys in the order of insertion, so the output follows the order
        // of the statements below.
        nlohmann::ordered_json out;
        nlohmann::ordered_json settings = nlohmann::ordered_json::array();
        for (const Setting& s : report.m_vecSettings) {
            // A braced list of pairs that each start with a string becomes a JSON object, so each
            // setting is an object with four keys.
            settings.push_back({{"name", s.m_strName},
                                {"value", s.m_strValue},
                                {"source", s.m_strSource},
                                {"note", s.m_strNote}});
        }
        out["settings"] = settings;
        out["refused"] = report.m_vecRefused;
        out["configurationOk"] = report.m_bConfigOk;
        out["usable"] = report.m_bUsable;
        out["serverVersion"] = report.m_strVersion;
        // The keys are left out for an embedded file or after a failed connect, so a reader can
        // tell "not determined" from an encrypted value of false.
        if (report.m_bServer && report.m_bUsable) {
            out["encrypted"] = report.m_bEncrypted;
            out["tlsProtocol"] = report.m_strProtocol;
            out["tlsCipher"] = report.m_strCipher;
        }
        out["error"] = report.m_strError;
        // The replace handler substitutes invalid UTF-8, for instance in a server message or a
        // configuration value; the default handler would throw and lose the whole report.
        writeOut(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", stdout);
        return;
    }
    ResultSet table;
    table.m_vecColumns = {"setting", "value", "source", "note"};
    for (const Setting& s : report.m_vecSettings) {
        table.m_vecRows.push_back({Cell{Cell::Text, s.m_strName}, Cell{Cell::Text, s.m_strValue},
                                   Cell{Cell::Text, s.m_strSource}, Cell{Cell::Text, s.m_strNote}});
    }
    printResult(table, format, stdout);
    // Collected in one string and written after the table, so these lines always follow the
    // settings.
    std::string text;
    for (const std::string& line : report.m_vecRefused)
        text += "refused: " + line + "\n";
    if (report.m_bUsable) {
        text += "database: usable, server " + report.m_strVersion + "\n";
        // An embedded file has no connection to encrypt, so no such line is printed for it.
        if (report.m_bServer) {
            text += report.m_bEncrypted ? "connection: encrypted, " + report.m_strProtocol + ", " +
                                              report.m_strCipher + "\n"
                                        : std::string("connection: not encrypted\n");
        }
    } else
        text += "database: not usable\n";
    writeOut(text, stdout);
}

}  // namespace

void addCheckCommand(CLI::App& app, const GlobalOptions& options) {
    CLI::App* check = app.add_subcommand(
        "check",
        "Show the effective configuration and where each value came from, then "
        "connect and show the server's version. Exit 0 when the database can be used.");
    // options is captured by reference and must live until parsing has run the callback; the
    // report is created anew for each run.
    check->callback([&options]() {
        CheckReport report;
        readSettings(report, options);
        if (report.m_bConfigOk)
            connect(report);
        // Printing comes before both throws; otherwise a failed check would show only its error
        // and not the settings needed to correct it.
        print(report, options.format());
        // Tested again because connect may have cleared the flag, and tested before m_bUsable
        // because a bad configuration also leaves the database unusable and has its own exit code.
        if (!report.m_bConfigOk) {
            // The first refused line is preferred as the reason; the error from connect serves
            // when nothing was refused while reading.
            const std::string why =
                report.m_vecRefused.empty() ? report.m_strError : report.m_vecRefused.front();
            throw ToolError(kExitUsage, "the configuration is not usable: " + why +
                                            "; correct the file named above and run fmdbctl "
                                            "check again");
        }
        // Reached only with an accepted configuration, so connect has run and left its reason in
        // m_strError.
        if (!report.m_bUsable)
            throw ToolError(kExitFailed, report.m_strError);
    });
}

}  // namespace fmdbctl
