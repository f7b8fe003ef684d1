// Fuzz target of the filter builders: whatever the text or FDN, the escaped literal reads back
// as the text, the escaped pattern matches the text and nothing longer, and every FDN condition
// is one well-formed SQL expression with no parameter, checked by the engine itself.
//
// Input: byte 0 picks the FDN mode (-2 to 5), byte 1 the trim flag (bit 0); the rest is the
// text or FDN. Texts holding a NUL byte are left out: the engine reads a NUL as the end of the
// statement.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fmdb/FMDBTools/CFMDBTools.h"

namespace {

using Orvofmdb::CFMDBTools;

[[noreturn]] void fail(const char* what, const std::string& sql) {
    std::fprintf(stderr, "%s: %s\n", what, sql.c_str());
    std::abort();
}

sqlite3* database() {
    static sqlite3* db = [] {
        ::setenv("FMDB_CONFIG", "/nonexistent/fmdb-fuzz.ini", 1);
        ::setenv("FMDB_TRACE_FILE", "/dev/null", 1);
        sqlite3* handle = nullptr;
        if (sqlite3_open(":memory:", &handle) != SQLITE_OK ||
            sqlite3_exec(handle, "create table t(c text)", nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return handle;
    }();
    return db;
}

// Prepares sql as one whole statement without parameters and returns its first column of the
// first row as text ("" without a row); aborts when the engine refuses it or something follows.
std::string evaluate(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(database(), sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) !=
            SQLITE_OK ||
        stmt == nullptr)
        fail("not a statement", sql);
    for (; *tail != '\0'; ++tail) {
        if (*tail != ' ' && *tail != '\t' && *tail != '\n')
            fail("text after the statement", sql);
    }
    if (sqlite3_bind_parameter_count(stmt) != 0)
        fail("a parameter in the statement", sql);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        if (text != nullptr)
            value.assign(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int mode = static_cast<int>(data[0] % 8) - 2;
    const bool trim = (data[1] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (text.find('\0') != std::string::npos)
        return 0;

    const std::string literal = CFMDBTools::getFiltSql(text, CFMDBTools::ESC_UPDATE);
    const std::string readBack = "select '" + literal + "'";
    if (evaluate(readBack) != text)
        fail("the literal does not read back as the text", readBack);

    const std::string pattern = CFMDBTools::getFiltSql(text, CFMDBTools::ESC_SEARCH_UPDATE);
    const std::string escape = " " + CFMDBTools::getEscapeString();
    const std::string self = "select '" + literal + "' like '" + pattern + "'" + escape;
    if (evaluate(self) != "1")
        fail("the pattern does not match its own text", self);
    const std::string longer = "select '" + literal + "x' like '" + pattern + "'" + escape;
    if (evaluate(longer) != "0")
        fail("the pattern matches more than its text", longer);

    const std::string condition = CFMDBTools::getFDNFiltSql(text, mode, "c", trim);
    if (condition.empty() != (mode < 0 || mode > 3))
        fail("a condition for an unknown mode, or none for a known one", condition);
    if (!condition.empty())
        evaluate("select count(*) from t where " + condition);
    return 0;
}
