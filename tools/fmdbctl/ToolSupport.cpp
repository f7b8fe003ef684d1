// The tool's shared ground: trace detail, the trace file's name, opening the database.
#include "ToolSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "fmdb/FMDBTools/SqlNames.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/Setting.h"
#include "fmdb/service_flag/CFMServiceFlag.h"

namespace fmdbctl {
namespace {

// Any service status but 1 ("stopping") lets the execution operations retry.
constexpr int kServiceRunning = 2;

// The engine's message out of the library's database error text ("...;Error Msg:<text>;Error
// At:..."), else the text itself.
std::string engineMessage(const std::string& text) {
    // From "...;Error Msg:no such table: x;Error At:..." this takes "no such table: x". If the
    // closing mark is missing, everything after the opening one is returned.
    const std::string begin = "Error Msg:";
    const std::size_t at = text.find(begin);
    if (at == std::string::npos)
        return text;
    const std::size_t from = at + begin.size();
    const std::size_t end = text.find(";Error At:", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// What to look at in the configuration for the reason a connection could not be opened.
std::string whatToCheck(const std::string& reason) {
    // The words are searched in the engine's message with exact case, and login trouble is tested
    // before the file and address hints. The result is advice only; no decision depends on it.
    for (const char* word : {"password", "authentication", "role"}) {
        if (reason.find(word) != std::string::npos)
            return "check the user and the password (password_file, password_env or password) of "
                   "the server entry";
    }
    if (reason.find("unable to open database file") != std::string::npos)
        return "check that the folder of the server entry's serviceName exists and may be "
               "written";
    return "check that the server entry's serviceName, serverName and serverPort name a "
           "reachable database";
}

}  // namespace

// A run of line breaks and tabs becomes one blank: "a\r\n\tb" gives "a b". Ordinary blanks are
// kept as they are, even several in a row.
std::string oneLine(const std::string& text) {
    std::string line;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            blank = true;
            continue;
        }
        // The blank is written only when another character follows, so breaks at the end vanish;
        // those at the start vanish because line is still empty.
        if (blank && !line.empty() && line.back() != ' ')
            line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// The captured entries live in the one TraceClient, not in this object, which is why two captures
// cannot overlap.
TraceDetail::TraceDetail() {
    Orvocommon::TraceClient::Instance()->startCapture();
}

// Also runs when a ToolError leaves the scope, so a failed operation does not leave the capture
// switched on.
TraceDetail::~TraceDetail() {
    Orvocommon::TraceClient::Instance()->stopCapture();
}

std::vector<std::string> TraceDetail::errors() const {
    std::vector<std::string> texts;
    // The entries keep the order in which they were captured; reason() relies on it to find the
    // first and the last.
    for (const auto& entry : Orvocommon::TraceClient::Instance()->capturedEntries()) {
        if (entry.m_iLevel >= Orvocommon::TRACE_ERROR)
            texts.push_back(entry.m_strText);
    }
    return texts;
}

std::string TraceDetail::reason() const {
    const std::vector<std::string> texts = errors();
    // Searched from the newest entry back, so after several attempts the last database error is
    // the one reported. The 6 is the length of "dberr:", which is cut off before the engine's
    // message is taken out.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        if (it->compare(0, 6, "dberr:") == 0)
            return engineMessage(it->substr(6));
    }
    // The first line names the cause; the later ones are the callers giving up in turn.
    return texts.empty() ? std::string() : texts.front();
}

// An environment variable that is set but empty counts as not set, and so does an empty value in
// the configuration.
std::string traceFile() {
    const char* env = std::getenv("FMDB_TRACE_FILE");
    if (env && *env)
        return env;
    std::string file;
    if (OrvoSetting::Setting::instance()->getParamValue("trace/file", file) == 0 && !file.empty())
        return file;
    return "fmdb.log";
}

std::string seeTrace() {
    const std::string file = traceFile();
    // With "-" or the null device there is no file to open, so the message gets no pointer to one.
    return file == "-" || file == kNoTraceFile ? std::string() : " (details in " + file + ")";
}

void discardTraceWithoutConfiguration() {
    const char* trace = std::getenv("FMDB_TRACE_FILE");
    if (trace && *trace)
        return;
    const char* config = std::getenv("FMDB_CONFIG");
    // Only the existence of the file is tested, not whether it can be read. The last argument of
    // setenv allows overwriting, needed when the variable exists but is empty.
    if (::access(config && *config ? config : "fmdb.ini", F_OK) != 0)
        ::setenv("FMDB_TRACE_FILE", kNoTraceFile, 1);
}

// detail must have been created before the guard was, otherwise the reason is empty.
std::string noPoolConnection(const TraceDetail& detail) {
    return "no connection from the pool: " + detail.reason() + seeTrace();
}

void openDatabase() {
    // Set ahead of Init, so the status is already in place when the first library operation runs.
    Orvofm::CFMServiceFlag::instance()->setServiceStatus(kServiceRunning,
                                                         static_cast<long>(std::time(nullptr)));
    // Its capture ends when this function returns, so callers can start their own afterwards but
    // must not hold one while calling.
    TraceDetail detail;
    const int rc = Orvofmdb::CDBMaintain::instance()->Init(0);
    if (rc == Orvofmdb::kFMDBSuccess)
        return;
    std::string reason = detail.reason();
    // The service name from the configuration is added to this message, so the user sees which
    // database file was tried.
    if (reason.find("unable to open database file") != std::string::npos) {
        Orvofmdb::CFMDBConnectParams params;
        Orvofmdb::CDBMaintain::getDBInitPara(params);
        reason += " " + params.m_strServiceName;
    }
    // The colon is added only to a reason that exists, so the messages below read well without
    // one.
    reason = reason.empty() ? std::string() : ": " + reason;
    // A pool failure means that the settings were usable but the connection was not made, hence
    // status 1 with advice; any other code is treated as a configuration error with status 2.
    if (rc == Orvofmdb::kFMDBPoolException)
        throw ToolError(kExitFailed, "cannot open the database" + reason + seeTrace() + "; " +
                                         whatToCheck(reason) + " (fmdbctl check)");
    throw ToolError(kExitUsage, "the configuration is incomplete or names no usable database" +
                                    reason + seeTrace() + "; run fmdbctl check");
}

// what only words the message, such as "table" or "view"; the same characters are allowed for
// both.
void requirePlainName(const char* what, const std::string& name) {
    if (!Orvofmdb::isPlainSqlName(name)) {
        throw ToolError(kExitUsage, std::string("refused ") + what + " name \"" + name +
                                        "\": only letters, digits, _ $ # and . are allowed");
    }
}

}  // namespace fmdbctl
