// The client type of a configured type text and the one-line text of a database exception.
#include "fmdb/platform/host/DBTypes.h"

#include <strings.h>

#include <cstdio>

namespace {

struct TypeName {
    const char* m_pName;
    SAClient_t m_eClient;
};

constexpr TypeName kTypeNames[] = {{"oracle", SA_Oracle_Client},
                                   {"sybase", SA_Sybase_Client},
                                   {"sqlite", SA_SQLite_Client},
                                   {"postgresql", SA_PostgreSQL_Client}};

}  // namespace

SAClient_t GetDBType(const std::string& typeText) {
    for (const TypeName& type : kTypeNames) {
        if (strcasecmp(typeText.c_str(), type.m_pName) == 0)
            return type.m_eClient;
    }
    return SA_Client_NotSpecified;
}

// "SAException class <c>, native code <n>, position <p>: <message>", the message's line
// breaks turned into blanks so that the text stays one line.
std::string DBExeptionToStr(SAException& e) {
    char head[96];
    std::snprintf(head, sizeof head, "SAException class %d, native code %d, position %d: ",
                  static_cast<int>(e.ErrClass()), e.ErrNativeCode(), e.ErrPos());
    std::string text(head);
    const std::string& message = e.ErrText().str();
    text.reserve(text.size() + message.size());
    for (char c : message)
        text += (c == '\n' || c == '\r') ? ' ' : c;
    return text;
}
