// Fuzz target of the statement text scanner: the recogniser's cursor (keywords, names, quoted
// texts, parenthesised parts) walks any text to its end without reading past it, the
// single-statement test agrees with itself, and the placeholders the SQL access library finds
// in a text prepared on an in-memory SQLite session are named in that text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/SqlScanner.h"

namespace {

using sqlapi::compat::SqlScanner;

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

SAConnection& session() {
    static std::unique_ptr<SAConnection> connection = [] {
        auto c = std::make_unique<SAConnection>(SA_SQLite_Client);
        c->Connect(":memory:", "", "", SA_SQLite_Client);
        SACommand create(c.get(), "create table t(a integer, b text)");
        create.Execute();
        return c;
    }();
    return *connection;
}

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

// Walks text with every primitive of the cursor, skipping a character where none applies.
void walk(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        SqlScanner scan(rest);
        std::string owner;
        std::string name;
        std::string quoted;
        std::string_view inner;
        scan.keyword("select");
        scan.plainName(owner, name, true);
        if (scan.quotedText(quoted) && quoted.size() > rest.size())
            fail("a quoted text longer than its statement", rest);
        if (scan.parenthesised(inner) && !inside(inner, rest))
            fail("a parenthesised part outside its statement", rest);
        scan.consume(';');
        scan.atStatementEnd();
        const std::string_view left = scan.rest();
        if (!inside(left, rest) && !left.empty())
            fail("the cursor left its text", rest);
        rest = left.size() < rest.size() ? left : rest.substr(1);
    }
    const std::string_view trimmed = sqlapi::compat::trimBlanks(text);
    if (!inside(trimmed, text))
        fail("the trimmed text is not part of the text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    walk(text);
    if (sqlapi::compat::isSingleStatement(text, false) &&
        !sqlapi::compat::isSingleStatement(text, true))
        fail("one statement without a final ';' but not with one allowed", text);

    if (text.find('\0') != std::string::npos)
        return 0;  // the engine reads a NUL as the end of the statement
    try {
        SACommand command(&session(), SAString(text));
        const int count = command.ParamCount();
        for (int i = 0; i < count; ++i) {
            const std::string name = command.ParamByIndex(i).Name().str();
            if (text.find(name) == std::string::npos)
                fail("a placeholder name that is not in the text", text);
        }
    } catch (const SAException&) {
        // The engine refused the text: an answer, not a fault.
    }
    return 0;
}
