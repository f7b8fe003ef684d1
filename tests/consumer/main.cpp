// Builds against the installed headers and links the installed libraries: the umbrella header,
// a class of each library, and a table lock taken and given back.
#include <fmdb/fmdb.h>

#include <cstdio>

int main() {
    SAString text;
    text.Format("%s / %s", GetSQLAPIVersion(), fmdbVersion());
    const bool oracle = GetDBType("Oracle") == SA_Oracle_Client;
    KTFMTableOperationLockManager* locks = KTFMTableOperationLockManager::instance();
    locks->registerTable("consumer_table");
    const int held = locks->acquire("consumer_table");
    locks->release("consumer_table");
    std::printf("%s oracle=%d held=%d\n", text.GetMultiByteChars(), oracle ? 1 : 0, held);
    return oracle && held == 1 ? 0 : 1;
}
