// The library's side of footprint_bench: opens the pool of the configuration that FMDB_CONFIG
// names (one SQLite connection), runs one statement on a pooled connection and exits.
#include <cstdio>

#include "fmdb/fmdb.h"

int main() {
    Orvofmdb::CDBMaintain* db = Orvofmdb::CDBMaintain::instance();
    if (db->Init(0) != 33000) {
        std::fprintf(stderr, "footprint_library: Init failed (see the trace)\n");
        return 1;
    }
    try {
        FMAutoTransaction trans(db->GetDBPool(), db->getConnPoolTimeOut());
        SACommand count(trans.getConn().ptr(), "SELECT count(*) FROM sqlite_master");
        count.Execute();
        return count.FetchNext() ? 0 : 1;
    } catch (const SAException& e) {
        std::fprintf(stderr, "footprint_library: %s\n", e.what());
        return 1;
    }
}
