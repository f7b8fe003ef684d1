// The PostgreSQL driver's catalog: the sysobjects query, table lookup and descriptions.
#include "fmdb/platform/sqlapi/drivers/postgresql/catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::postgresql {

namespace {

// Answers questions about tables, indexes and columns from the server's system catalogs, and gives
// a statement that names sysobjects that catalog as a WITH item. A caller's name goes through
// findTable to an oid, and describeTable reads the columns by that oid, so the name is resolved
// only once. The functions keep no state of their own: queries run on the Session passed in.
const char* const kSysobjects =
    "sysobjects(name, type) AS ("
    "SELECT c.relname::text, CASE WHEN c.relkind IN ('v', 'm') THEN 'V' ELSE 'U' END "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname = ANY (current_schemas(false)))";

// False sorts before true, so DESC puts the row equal to $1 first: for "Orders" the parameters are
// orders and Orders, and orders wins when both tables exist.
const char* const kFindTable =
    "SELECT c.oid, c.relname FROM pg_catalog.pg_class c "
    "WHERE c.relname IN ($1, $2) AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND pg_catalog.pg_table_is_visible(c.oid) ORDER BY c.relname = $1 DESC LIMIT 1";

const char* const kFindIndex =
    "SELECT c.relname FROM pg_catalog.pg_class c "
    "WHERE c.relname IN ($1, $2) AND c.relkind IN ('i', 'I') "
    "AND pg_catalog.pg_table_is_visible(c.oid) ORDER BY c.relname = $1 DESC LIMIT 1";

// The LEFT JOIN keeps the columns of a table without a primary key; indkey is null there and
// COALESCE turns the comparison into false. Dropped columns keep their pg_attribute row, hence the
// attisdropped test. describeTable reads the fields by position.
const char* const kColumns =
    "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, "
    "COALESCE(a.attnum = ANY (i.indkey), false), a.atttypid "
    "FROM pg_catalog.pg_attribute a LEFT JOIN pg_catalog.pg_index i "
    "ON i.indrelid = a.attrelid AND i.indisprimary "
    "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The server's type text in the spelling a DDL text would use.
std::string sqlTypeName(const std::string& formatted) {
    static const std::pair<const char*, const char*> kSpellings[] = {
        {"character varying", "VARCHAR"},
        {"character", "CHAR"},
        {"timestamp without time zone", "TIMESTAMP"},
        {"timestamp with time zone", "TIMESTAMPTZ"},
    };
    for (const auto& [server, usual] : kSpellings) {
        const std::size_t n = std::strlen(server);
        // The name must end or go on with "(", so "character" does not take "character
        // varying(64)", which becomes VARCHAR(64). An array such as "character varying[]" matches
        // no entry and is only put in upper case.
        if (formatted.compare(0, n, server) == 0 && (formatted.size() == n || formatted[n] == '('))
            return usual + formatted.substr(n);
    }
    return upperCase(formatted);
}

// atoi stops at the first character that is no digit: NUMERIC(10,2) gives 10, INTEGER gives -1.
int declaredLength(const std::string& type) {
    const std::size_t open = type.find('(');
    if (open == std::string::npos || open + 1 >= type.size() ||
        !std::isdigit(static_cast<unsigned char>(type[open + 1])))
        return -1;
    return std::atoi(type.c_str() + open + 1);
}

}  // namespace

std::string unquotedIdentifierCase(std::string text) {
    // Only ASCII: the server lower-cases no other letter of a UTF-8 name, whatever the locale.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void insertCatalogQueries(TranslatedText& text) {
    std::string& sent = text.m_strText;
    std::size_t at = 0;
    std::string item;
    if (text.m_nWithEnd != std::string::npos) {
        at = sent.find_first_not_of(" \t\r\n", text.m_nWithEnd);
        // The item has to follow RECURSIVE, not precede it. The character after the nine letters
        // must not continue a name, so a first item called recursive_totals is not taken for the
        // keyword; the size test makes sure that character exists.
        if (at != std::string::npos && sent.size() - at > 9 &&
            unquotedIdentifierCase(sent.substr(at, 9)) == "recursive" &&
            !std::isalnum(static_cast<unsigned char>(sent[at + 9])) && sent[at + 9] != '_')
            at = sent.find_first_not_of(" \t\r\n", at + 9);
        // Nothing follows WITH: insert would throw on npos, so the item goes at the end.
        if (at == std::string::npos)
            at = sent.size();
        item = std::string(kSysobjects) + ", ";
    } else {
        item = std::string("WITH ") + kSysobjects + " ";
    }
    // Offsets after the insertion move by its length; the inserted text maps to where it stands.
    PositionMap& positions = text.m_positions;
    // Taken before the marks move, while the map still describes the text without the item.
    const int caller = positions.toCaller(static_cast<int>(at));
    const int length = static_cast<int>(item.size());
    for (auto& mark : positions.m_vecMarks) {
        if (mark.first >= static_cast<int>(at))
            mark.first += length;
    }
    // Keeps the marks in order of offset. With at 5 and an item of 200 characters, a mark at 3
    // stays, one at 8 is now at 208, and the new one at 205 goes between them.
    const auto place = std::find_if(
        positions.m_vecMarks.begin(), positions.m_vecMarks.end(),
        [&](const std::pair<int, int>& mark) { return mark.first >= static_cast<int>(at); });
    positions.m_vecMarks.emplace(place, static_cast<int>(at) + length, caller);
    sent.insert(at, item);
}

TableRef findTable(Session& session, const std::string& table) {
    // The name as an unquoted name means it first, then as given (driver.h's Names).
    ResultHandle result = session.execParams(kFindTable, {unquotedIdentifierCase(table), table});
    TableRef ref;
    // No row leaves the oid 0, which callers take as not found.
    if (PQntuples(result.get()) > 0) {
        ref.m_nOid =
            static_cast<unsigned int>(std::strtoul(PQgetvalue(result.get(), 0, 0), nullptr, 10));
        ref.m_strName = PQgetvalue(result.get(), 0, 1);
    }
    return ref;
}

std::string storedIndexName(Session& session, const std::string& index) {
    const std::string folded = unquotedIdentifierCase(index);
    ResultHandle result = session.execParams(kFindIndex, {folded, index});
    // Without a match the folded name is returned, so a caller building a DROP INDEX still has a
    // name to put in it.
    return PQntuples(result.get()) > 0 ? std::string(PQgetvalue(result.get(), 0, 0)) : folded;
}

std::vector<driver::ColumnInfo> describeTable(Session& session, const std::string& table,
                                              std::vector<unsigned int>* types,
                                              std::string* storedName, unsigned int* oid) {
    const TableRef ref = findTable(session, table);
    if (ref.m_nOid == 0) {
        throw SAException(SA_DBMS_API_Error, sqlstateCode("42P01"),
                          SAString("42P01: relation \"" + table + "\" does not exist"));
    }
    // Both are set before the column query runs, so they may already be filled in if that query
    // throws.
    if (storedName != nullptr)
        *storedName = ref.m_strName;
    if (oid != nullptr)
        *oid = ref.m_nOid;
    ResultHandle result = session.execParams(kColumns, {std::to_string(ref.m_nOid)});
    std::vector<driver::ColumnInfo> columns;
    const int rows = PQntuples(result.get());
    for (int r = 0; r < rows; ++r) {
        driver::ColumnInfo info;
        info.m_strName = PQgetvalue(result.get(), r, 0);
        info.m_strType = sqlTypeName(PQgetvalue(result.get(), r, 1));
        info.m_iLength = declaredLength(info.m_strType);
        // Booleans arrive as the text t or f; the column holds NOT NULL, so the test is inverted.
        info.m_bNullable = PQgetvalue(result.get(), r, 2)[0] != 't';
        info.m_bPrimaryKey = PQgetvalue(result.get(), r, 3)[0] == 't';
        // Appended without clearing, so entries line up with the returned columns only if the
        // vector came in empty.
        if (types != nullptr)
            types->push_back(static_cast<unsigned int>(
                std::strtoul(PQgetvalue(result.get(), r, 4), nullptr, 10)));
        columns.push_back(std::move(info));
    }
    return columns;
}

// Same filter and order as kColumns, so its rows can be compared one by one with the names and
// types from describeTable. The oid is written as plain digits and needs no quoting.
std::string columnCheckSql(unsigned int oid) {
    return "SELECT attname, atttypid FROM pg_catalog.pg_attribute WHERE attrelid = " +
           std::to_string(oid) + " AND attnum > 0 AND NOT attisdropped ORDER BY attnum";
}

bool tableExists(Session& session, const std::string& table) {
    return findTable(session, table).m_nOid != 0;
}

std::string serverVersion(Session& session) {
    // libpq keeps this value from what the server reported, so no query is sent; null leaves just
    // the prefix.
    const char* version = PQparameterStatus(session.conn(), "server_version");
    return std::string("PostgreSQL ") + (version != nullptr ? version : "");
}

}  // namespace sqlapi::postgresql
