// Quickstart: prints the SQL access library's version (grown into the full tour later).
#include <fmdb/fmdb.h>

#include <cstdio>

int main() {
    std::printf("%s\n", GetSQLAPIVersion());
    return 0;
}
