// Quickstart: opens the alarm database's pool through the maintainer from fmdb.ini in the working
// folder, takes a pooled transaction, creates a table, inserts a batch of alarm rows and reads
// them back; creates a sequence table and lists tables by name pattern; lets eight threads
// update one table under its table lock; and moves 100 000 alarm rows through the bulk inserter
// and the bulk reader. Everything it writes stays in that folder. It also keeps identifier
// counters in an ID table (load, save, read back) and fills a temporary table of ids.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmdb/fmdb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kConfigFile = "fmdb.ini";
const char* const kSecretFile = "quickstart.secret";
const char* const kTable = "quickstart_alarm";
const char* const kCounterTable = "quickstart_counter";
const char* const kBulkTable = "quickstart_alarm_bulk";
const char* const kSequenceTable = "t_fdn_quickstart_seq";
const char* const kIdTable = "quickstart_id";
const char* const kTempIdTable = "t_fdn_quickstart_ids";
constexpr int kSuccess = 33000;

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

// A sequence table (one long column "Csn" with an index on it), then every table whose name
// begins with t_fdn_ ("/" escapes the underscores of the pattern).
void sequenceTableAndCatalog() {
    using Orvofmdb::CFMDBTools;
    if (CFMDBTools::createTable(kSequenceTable, std::string(kSequenceTable) + "_idx") != kSuccess) {
        std::printf("could not create %s (see the trace log)\n", kSequenceTable);
        return;
    }
    std::list<std::string> names;
    CFMDBTools::getFMDbTables(names, "t/_fdn/_%");
    std::printf("tables matching t_fdn_*:");
    for (const std::string& name : names)
        std::printf(" %s", name.c_str());
    std::printf("\n");
}

// The ID table keeps one row per kind of identifier. Load every kind (kinds without a row keep
// 0), move the sequence-number counter on, save it (the first save inserts its row, later ones
// update it) and read the stored value back. Then a temporary table of 2 500 ids, sent in
// batches of 1 000, and the drop of every t_fdn_ / t_Nefdn_ table.
void idStoreAndTempTable() {
    using Orvofmdb::CFMDBTools;
    using Orvofmdb::CFMId2DButil;
    CFMDBTools::ExecuteSQL(std::string("CREATE TABLE IF NOT EXISTS ") + kIdTable +
                               " (IdType INTEGER, Id INTEGER, Timer INTEGER, IdName VARCHAR(32))",
                           1, false);
    std::map<Orvofm::FMIDTYPE, Orvofm::SFMID> ids;
    if (CFMId2DButil::initDBIdFromDB(kIdTable, ids) != kSuccess) {
        std::printf("could not load the ID table %s (see the trace log)\n", kIdTable);
        return;
    }
    Orvofm::SFMID& csn = ids[Orvofm::ID_CSN];
    std::printf("loaded %zu kinds from %s; %s stored %ld\n", ids.size(), kIdTable,
                csn.m_strName.c_str(), csn.m_lDBId);
    csn.m_lCurId += 1000;
    csn.m_lDBId = csn.m_lCurId;
    long stored = -1;
    if (CFMId2DButil::setDBIdToDB(kIdTable, Orvofm::ID_CSN, csn) != kSuccess ||
        CFMId2DButil::getDBId(kIdTable, Orvofm::ID_CSN, stored) != kSuccess) {
        std::printf("could not save %s (see the trace log)\n", csn.m_strName.c_str());
        return;
    }
    std::printf("saved %s = %ld, read back %ld\n", csn.m_strName.c_str(), csn.m_lDBId, stored);

    std::set<long> tempIds;
    for (long id = 1; id <= 2500; ++id)
        tempIds.insert(id * 7);
    unsigned int count = 0;
    if (!CFMDBTools::initTempTable(tempIds, kTempIdTable) ||
        CFMDBTools::getRecordCountOfTable(kTempIdTable, count, "where id > 7000") != kSuccess) {
        std::printf("could not fill %s (see the trace log)\n", kTempIdTable);
        return;
    }
    std::printf("temporary table %s: %zu ids, %u of them above 7000\n", kTempIdTable,
                tempIds.size(), count);
    CFMDBTools::dropTempTable();
    std::list<std::string> left;
    CFMDBTools::getFMDbTables(left, "t/_fdn/_%");
    std::printf("after dropTempTable, %zu t_fdn_ tables are left\n", left.size());
}

// Eight threads update one counter row; the table lock of ExecuteSqlWithOneTable lets one
// statement at a time touch the table.
void eightThreadsOnOneTable() {
    using Orvofmdb::CFMDBTools;
    CFMDBTools::ExecuteSQL(std::string("DROP TABLE IF EXISTS ") + kCounterTable, 1, false);
    CFMDBTools::ExecuteSQL(std::string("CREATE TABLE ") + kCounterTable + " (n INTEGER)", 1, false);
    CFMDBTools::ExecuteSQL(std::string("INSERT INTO ") + kCounterTable + " VALUES (0)", 1, true);

    const int threads = 8;
    const int updatesPerThread = 25;
    const std::string update = std::string("UPDATE ") + kCounterTable + " SET n = n + 1";
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < updatesPerThread; ++i) {
                if (CFMDBTools::ExecuteSqlWithOneTable(kCounterTable, update, 3) != kSuccess)
                    ++failures[t];
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    int failed = 0;
    for (int f : failures)
        failed += f;
    Orvofmdb::CDBMaintain* maintainer = Orvofmdb::CDBMaintain::instance();
    FMAutoTransaction transaction(maintainer->GetDBPool(), maintainer->getConnPoolTimeOut());
    SACommand select(transaction.getConn().ptr(), std::string("SELECT n FROM ") + kCounterTable);
    select.Execute();
    const long counter = select.FetchNext() ? select.Field(1).asLong() : -1;
    std::printf("%d threads ran %d updates on %s under its table lock (%d failed); counter = %ld\n",
                threads, threads * updatesPerThread, kCounterTable, failed, counter);
}

double perSecond(int rows, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? rows / seconds : 0;
}

// 100 000 alarm rows through the bulk inserter (one batch under the table's lock), read back in
// batches of 200 through the bulk reader.
void bulkInsertAndRead(SAConnection& connection) {
    SACommand(&connection, std::string("DROP TABLE IF EXISTS ") + kBulkTable).Execute();
    SACommand(&connection, std::string("CREATE TABLE ") + kBulkTable +
                               " (id INTEGER, severity INTEGER, fdn VARCHAR(64), text VARCHAR(48))")
        .Execute();

    const int rows = 100000;
    std::vector<int> ids(rows), severities(rows);
    std::vector<std::string> fdns(rows), texts(rows);
    for (int i = 0; i < rows; ++i) {
        ids[i] = i + 1;
        severities[i] = i % 5 + 1;
        fdns[i] = "NE=" + std::to_string(i / 64) + ",SHELF=1,SLOT=" + std::to_string(i % 16) +
                  ",PORT=" + std::to_string(i % 64);
        texts[i] = "link down on port " + std::to_string(i % 64) + ", probable cause: LOS";
    }
    SABulkInserterHelper inserter;
    inserter.setTable(kBulkTable);
    inserter.addBuffer(&ids);
    inserter.addBuffer(&severities);
    inserter.addBuffer(&fdns);
    inserter.addBuffer(&texts);
    auto start = std::chrono::steady_clock::now();
    inserter.execute(rows, nullptr, std::map<std::string, int>());
    const auto insertTime = std::chrono::steady_clock::now() - start;
    if (inserter.getStatus() != 0) {
        std::printf("bulk insert failed with status %d (see the trace log)\n",
                    inserter.getStatus());
        return;
    }
    std::printf("bulk inserter: %d rows, %.0f rows/s\n", rows, perSecond(rows, insertTime));

    std::vector<int> readIds(200), readSeverities(200);
    std::vector<std::string> readFdns(200), readTexts(200);
    SABulkReaderHelper reader;
    reader.addTable(kBulkTable);
    reader.addField("id", "");
    reader.addField("severity", "");
    reader.addField("fdn", "");
    reader.addField("text", "");
    reader.AddOrderBy("id", SA_OrderAsc);
    reader.addBuffer(&readIds);
    reader.addBuffer(&readSeverities);
    reader.addBuffer(&readFdns);
    reader.addBuffer(&readTexts);
    reader.setConnection(&connection);
    start = std::chrono::steady_clock::now();
    int read = 0;
    int batch = 0;
    do {
        batch = reader.fetch();
        if (batch > 0)
            read += batch;
    } while (batch == 200);
    const auto readTime = std::chrono::steady_clock::now() - start;
    if (!reader.isValid()) {
        std::printf("bulk read failed (see the trace log)\n");
        return;
    }
    std::printf("bulk reader: %d rows in batches of 200, %.0f rows/s\n", read,
                perSecond(read, readTime));
}

}  // namespace

int main() {
    // This folder's configuration, whatever the environment says; the trace goes where the
    // configuration says (quickstart.log here).
    setenv("FMDB_CONFIG", kConfigFile, 1);
    unsetenv("FMDB_TRACE_FILE");
    char folder[4096];
    std::printf("working folder %s: %s, %s, quickstart.db and quickstart.log are kept here\n",
                ::getcwd(folder, sizeof folder) != nullptr ? folder : ".", kConfigFile,
                kSecretFile);
    if (!exists(kConfigFile)) {
        if (!writeDefaultConfig()) {
            std::fprintf(stderr, "cannot write %s in the working folder\n", kConfigFile);
            return 1;
        }
        std::printf("wrote %s (password in %s, mode 0600)\n", kConfigFile, kSecretFile);
    }
    std::printf("%s\n", GetSQLAPIVersion());

    // A fresh service flag says 1, "stopping", under which the library's operations give up
    // after their first failed attempt; a host sets 2, "running", once it is up.
    Orvofm::CFMServiceFlag::instance()->setServiceStatus(2, static_cast<long>(std::time(nullptr)));

    // The maintainer reads the configuration and opens the pool; 0 keeps the configured size.
    // (The first library operation would otherwise open it with Init(5), at most 5 connections.)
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
        bulkInsertAndRead(*transaction.getConn().ptr());

        // The library's own operations take their pooled connections themselves.
        sequenceTableAndCatalog();
        eightThreadsOnOneTable();
        idStoreAndTempTable();
    } catch (const SAException& e) {
        std::fprintf(stderr, "database error %d: %s\n", e.ErrNativeCode(),
                     e.ErrText().GetMultiByteChars());
        return 1;
    }
    Orvofmdb::CDBMaintain::destroy();  // the pool stays with the pool manager until exit
    std::printf("done\n");
    return 0;
}
