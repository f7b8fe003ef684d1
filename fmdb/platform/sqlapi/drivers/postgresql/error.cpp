// PostgreSQL errors as SAException.
#include "fmdb/platform/sqlapi/drivers/postgresql/error.h"

#include <cstdlib>
#include <cstring>

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::postgresql {

namespace {

// A null text gives an empty string. libpq ends its messages with a newline, so trailing newlines
// and blanks are cut while line breaks inside the text stay.
std::string trimmedMessage(const char* text) {
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A data error's message without the value it shows. The server writes the value in double
// quotes, wherever it stands ("value \"31415926535897\" is out of range for type integer",
// "invalid input syntax for type integer: \"x\""), and a value may hold quotes itself, so
// everything from the first quote to the last becomes "..."; bytes shown in hexadecimal (an
// encoding error's "0xc3 0x28") become 0x.. each.
std::string withoutValues(const std::string& message) {
    std::string text = message;
    const std::size_t first = text.find('"');
    const std::size_t last = text.rfind('"');
    if (first != std::string::npos && last > first)
        text.replace(first, last - first + 1, "\"...\"");
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        const bool startsWord = i == 0 || !isHexDigit(text[i - 1]);
        if (startsWord && text.compare(i, 2, "0x") == 0 && i + 2 < text.size() &&
            isHexDigit(text[i + 2])) {
            result += "0x..";
            for (i += 2; i < text.size() && isHexDigit(text[i]); ++i) {
            }
            continue;
        }
        result += text[i++];
    }
    return result;
}

}  // namespace

// For "SELECT :name, x", sent as "SELECT $1, x", the marks are (7,7) and (9,12). Sent offset 11,
// the x, falls after the second mark and gives 12 + (11 - 9) = 14. With no marks the offset comes
// back unchanged.
int PositionMap::toCaller(int sent) const {
    int caller = sent;
    for (const auto& [sentMark, callerMark] : m_vecMarks) {
        if (sentMark > sent)
            break;
        caller = callerMark + (sent - sentMark);
    }
    return caller;
}

// The first character takes the lowest six bits, counted from '0'. "42P01" gives 4 + 2*64 +
// 32*4096 + 0 + 1*16777216 = 16908420. A null text gives 0.
int sqlstateCode(const char* sqlstate) {
    int code = 0;
    for (int i = 0; i < 5 && sqlstate != nullptr && sqlstate[i] != '\0'; ++i)
        code |= ((sqlstate[i] - '0') & 0x3F) << (6 * i);
    return code;
}

std::string sqlstateText(int code) {
    std::string text(5, '0');
    for (int i = 0; i < 5; ++i)
        text[i] = static_cast<char>(((code >> (6 * i)) & 0x3F) + '0');
    return text;
}

void throwResultError(PGconn* conn, const PGresult* result, const PositionMap* positions) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr)
        throwConnectionError(conn, "the server did not answer");
    std::string message = trimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    if (std::strncmp(state, "22", 2) == 0) {
        message = withoutValues(message);
    } else if (std::strncmp(state, "23", 2) == 0) {
        // An integrity error quotes the names of its constraint and table; a value it would show
        // ends the message.
        const std::size_t quoted = message.find(": \"");
        if (quoted != std::string::npos)
            message.erase(quoted);
    }
    int position = -1;
    if (const char* where = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION)) {
        // The server counts characters from 1.
        position = std::atoi(where) - 1;
        if (positions != nullptr && position >= 0)
            position = positions->toCaller(position);
    }
    throw SAException(SA_DBMS_API_Error, sqlstateCode(state),
                      SAString(std::string(state) + ": " + message), position);
}

void throwAbortedTransaction() {
    throw SAException(SA_DBMS_API_Error, sqlstateCode("25P02"),
                      "25P02: the transaction was aborted by an earlier error and was rolled "
                      "back; commands are refused until it is ended by a rollback");
}

void throwConnectionError(PGconn* conn, const char* what, const std::string& detail) {
    std::string message = trimmedMessage(conn != nullptr ? PQerrorMessage(conn) : nullptr);
    if (message.empty())
        message = what;
    if (!detail.empty())
        message += " (" + detail + ")";
    throw SAException(SA_DBMS_API_Error, 0, SAString(message));
}

}  // namespace sqlapi::postgresql
