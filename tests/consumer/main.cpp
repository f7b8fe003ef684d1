// Builds against the installed headers and links the installed libraries.
#include <fmdb/fmdb.h>

#include <cstdio>

int main() {
    std::printf("%s\n", GetSQLAPIVersion());
    return 0;
}
