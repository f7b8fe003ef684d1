// Builds against the installed headers and links the installed libraries: the umbrella header,
// a class of each library, a table lock taken and given back, the installed PostgreSQL driver
// module loaded by a connection that asks for it (to a port where nothing listens), and the
// installed cipher module loaded by a secret sealed and opened.
#include <fmdb/fmdb.h>

#include <cstdio>
#include <cstring>
#include <string>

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
    std::string opened;
    const bool cipher =
        OrvoAESCipher_i::decryptEx(OrvoAESCipher::encryptEx("consumer"), opened) == 0 &&
        opened == "consumer";
    std::printf("%s oracle=%d held=%d server driver=%d cipher=%d\n", text.GetMultiByteChars(),
                oracle ? 1 : 0, held, serverDriver ? 1 : 0, cipher ? 1 : 0);
    return oracle && held == 1 && serverDriver && cipher ? 0 : 1;
}
