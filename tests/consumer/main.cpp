// Builds against the installed headers and links the installed libraries: the umbrella header,
// a class of each library, a table lock taken and given back, and the installed PostgreSQL driver
// module loaded by a connection that asks for it (to a port where nothing listens).
#include <fmdb/fmdb.h>

#include <cstdio>
#include <cstring>

int main() {
    SAString text;
    text.Format("%s / %s", GetSQLAPIVersion(), fmdbVersion());
    const bool oracle = GetDBType("Oracle") == SA_Oracle_Client;
    KTFMTableOperationLockManager* locks = KTFMTableOperationLockManager::instance();
    locks->registerTable("consumer_table");
    const int held = locks->acquire("consumer_table");
    locks->release("consumer_table");
    bool serverDriver = false;
    try {
        SAConnection conn;
        conn.setOption("serverName", "127.0.0.1");
        conn.setOption("serverPort", "1");
        conn.Connect("consumer", "consumer", "", SA_PostgreSQL_Client);
    } catch (const SAException& e) {
        serverDriver = std::strstr(e.what(), "no driver serves") == nullptr;
        std::printf("server connect: %s\n", e.what());
    }
    std::printf("%s oracle=%d held=%d server driver=%d\n", text.GetMultiByteChars(), oracle ? 1 : 0,
                held, serverDriver ? 1 : 0);
    return oracle && held == 1 && serverDriver ? 0 : 1;
}
