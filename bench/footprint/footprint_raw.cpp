// The raw side of footprint_bench: opens the SQLite file argv[1] as a pooled connection of the
// library is opened (WAL, busy time-out, foreign keys), runs one statement and exits.
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "footprint_raw: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, 5000);
    const int rc = sqlite3_exec(db,
                                "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
                                "SELECT count(*) FROM sqlite_master",
                                nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
