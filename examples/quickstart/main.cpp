// Quickstart: opens the alarm database's pool through the maintainer from fmdb.ini in the working
// folder, takes a pooled transaction, creates a table, inserts a batch of alarm rows and reads
// them back. Everything it writes stays in that folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmdb/fmdb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

const char* const kConfigFile = "fmdb.ini";
const char* const kSecretFile = "quickstart.secret";
const char* const kTable = "quickstart_alarm";

// A configuration for an SQLite file next to it. The password (SQLite ignores it, a server
// would not) lives in a file only its owner can read; the INI file names that file.
const char* const kConfigText =
    "[/orvo/ifms/fmdb/config]\n"
    "connection = 5\n"
    "minconnection = 1\n"
    "keepconnection = 1\n"
    "timeout = 600\n"
    "connpooltimeout = 30\n"
    "dbsection = alarm\n"
    "\n"
    "[/orvo/ifms/databaseparam/alarm]\n"
    "dbname = ALARMDB\n"
    "\n"
    "[dbserver:ALARMDB]\n"
    "type = sqlite\n"
    "lib = sqlite3\n"
    "serviceName = quickstart.db\n"
    "user = fm\n"
    "password_file = quickstart.secret\n"
    "busyTimeoutMs = 5000\n"
    "\n"
    "[system]\n"
    "localDBServerName = ALARMDB\n"
    "\n"
    "[trace]\n"
    "file = quickstart.log\n"
    "level = 3\n"
    "modules = all\n";

bool exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Writes text to a new file readable by its owner only; false when it cannot.
bool writePrivateFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// First run: a configuration and a random password of its own, never one built in.
bool writeDefaultConfig() {
    if (!exists(kSecretFile)) {
        std::random_device device;
        std::string secret;
        for (int i = 0; i < 32; ++i)
            secret += "0123456789abcdef"[device() % 16];
        if (!writePrivateFile(kSecretFile, secret + "\n"))
            return false;
    }
    return writePrivateFile(kConfigFile, kConfigText);
}

void run(SAConnection& connection) {
    SACommand(&connection, std::string("DROP TABLE IF EXISTS ") + kTable).Execute();
    SACommand(&connection, std::string("CREATE TABLE ") + kTable +
                               " (id INTEGER PRIMARY KEY, severity INTEGER, fdn VARCHAR(64))")
        .Execute();
    std::printf("created table %s\n", kTable);

    // Batch mode: one value per column, rows closed by EndRow(), all inserted by Execute(n).
    const int rows = 10;
    SACommand insert(&connection);
    insert.SetExecBatch(true);
    insert.SetTable(kTable);
    insert.SetBatchMaxRowCount(rows);
    for (int i = 0; i < rows; ++i) {
        char fdn[64];
        std::snprintf(fdn, sizeof fdn, "NE=%d,SHELF=1,SLOT=%d,PORT=%d", 100 + i, i % 4, i);
        insert.ParamByIndex(0).setAsLong() = i + 1;
        insert.ParamByIndex(1).setAsLong() = i % 5 + 1;
        insert.ParamByIndex(2).setAsString() = fdn;
        insert.EndRow();
    }
    insert.Execute(rows);
    std::printf("inserted %d rows in one batch\n", rows);

    SACommand select(&connection, std::string("SELECT id, severity, fdn FROM ") + kTable +
                                      " WHERE severity >= :minimum ORDER BY id");
    select.Param("minimum").setAsLong() = 3;
    select.Execute();
    int read = 0;
    while (select.FetchNext()) {
        std::printf("  id %2ld  severity %ld  %s\n", select.Field("id").asLong(),
                    select.Field("severity").asLong(),
                    select.Field("fdn").asString().GetMultiByteChars());
        ++read;
    }
    std::printf("read back %d rows with severity >= 3\n", read);
}

}  // namespace

int main() {
    // This folder's configuration, whatever the environment says; the trace goes where the
    // configuration says (quickstart.log here).
    setenv("FMDB_CONFIG", kConfigFile, 1);
    unsetenv("FMDB_TRACE_FILE");
    if (!exists(kConfigFile)) {
        if (!writeDefaultConfig()) {
            std::fprintf(stderr, "cannot write %s in the working folder\n", kConfigFile);
            return 1;
        }
        std::printf("wrote %s (password in %s, mode 0600)\n", kConfigFile, kSecretFile);
    }
    std::printf("%s\n", GetSQLAPIVersion());

    // The maintainer reads the configuration and opens the pool; 0 keeps the configured size.
    Orvofmdb::CDBMaintain* maintainer = Orvofmdb::CDBMaintain::instance();
    const int result = maintainer->Init(0);
    if (result != 33000) {
        std::fprintf(stderr, "cannot open the database from %s: %d (see the trace log)\n",
                     kConfigFile, result);
        return 1;
    }
    const Orvofmdb::CFMDBConnectParams params = maintainer->getAlarmDBParams();
    std::printf("opened pool for %s on %s (%s, up to %u connections)\n", params.m_strDBName.c_str(),
                params.m_strServiceName.c_str(), params.m_strDBType.c_str(),
                params.m_nMaxConnections);

    try {
        // A scoped pooled transaction: given back to the pool when it goes out of scope.
        FMAutoTransaction transaction(maintainer->GetDBPool(), maintainer->getConnPoolTimeOut());
        run(*transaction.getConn().ptr());  // getConn() throws when no connection came
    } catch (const SAException& e) {
        std::fprintf(stderr, "database error %d: %s\n", e.ErrNativeCode(),
                     e.ErrText().GetMultiByteChars());
        return 1;
    }
    Orvofmdb::CDBMaintain::destroy();  // the pool stays with the pool manager until exit
    std::printf("done\n");
    return 0;
}
