// The PostgreSQL session: placeholder translation, the prepared-statement cache, the session's
// own commands and the hand-over of the connection between streaming statements.
#include "fmdb/platform/sqlapi/drivers/postgresql/session.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/catalog.h"

namespace sqlapi::postgresql {

namespace {

// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 letter never splits a name.
// The cast matters because std::isalnum is undefined for the negative values a plain char may
// hold.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The end of a dollar quote starting at sql[pos] == '$' ("$$" or "$tag$"), or npos when it is
// not one (a "$1" is a parameter of the server's own).
std::size_t dollarQuoteEnd(const std::string& sql, std::size_t pos) {
    // The scan stops at once on a digit right after the first dollar, so "$1" fails the test for a
    // closing dollar below and yields npos. Later digits are allowed, as in "$t1$".
    std::size_t tagEnd = pos + 1;
    while (tagEnd < sql.size() && sql[tagEnd] != '$' && isNameChar(sql[tagEnd]) &&
           !(tagEnd == pos + 1 && std::isdigit(static_cast<unsigned char>(sql[tagEnd]))))
        ++tagEnd;
    if (tagEnd >= sql.size() || sql[tagEnd] != '$')
        return std::string::npos;
    // The tag includes both of its dollars, so "$a$" is closed by the next "$a$" and a "$$" or
    // "$b$" inside it is plain content. Without a closing tag the quote runs to the end of the
    // text, and nothing in that rest is translated.
    const std::string tag = sql.substr(pos, tagEnd - pos + 1);
    const std::size_t close = sql.find(tag, tagEnd + 1);
    return close == std::string::npos ? sql.size() : close + tag.size();
}

// Whether word is text (lower-case ASCII) without regard to case.
bool equalsAscii(std::string_view word, std::string_view text) {
    if (word.size() != text.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(word[k])) != text[k])
            return false;
    }
    return true;
}

}  // namespace

// A single left-to-right scan in which each branch consumes one whole token and appends it to the
// output. Quotes, comments and casts are therefore tested before placeholders and words, so a ":x"
// or "?" inside them never reaches the placeholder branches. Malformed text is not rejected here;
// an unterminated quote or comment is copied to the end.
TranslatedText translatePlaceholders(const std::string& sql) {
    TranslatedText out;
    out.m_strText.reserve(sql.size() + 8);
    std::size_t i = 0;
    // Copies sql from i up to end and moves i there, so input and output advance by the same
    // length. Only the placeholder branches change the distance between the two offsets.
    auto copyUpTo = [&](std::size_t end) {
        out.m_strText.append(sql, i, end - i);
        i = end;
    };
    bool seenWord = false;
    // Records the current pair of offsets; it is called before and after each replacement. For
    // "id=:name+x", sent as "id=$1+x", the marks are (3,3) and (5,8), so sent offset 6, the x,
    // maps back to 8 + (6 - 5) = 9.
    auto mark = [&]() {
        out.m_positions.m_vecMarks.emplace_back(static_cast<int>(out.m_strText.size()),
                                                static_cast<int>(i));
    };
    while (i < sql.size()) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        // The E of an escape string has already been copied as a word by an earlier round, which
        // is why the prefix is looked up in sql[i - 1].
        if (c == '\'' || c == '"') {
            // E'...' strings take backslash escapes; the others double their quote.
            const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'e' || sql[i - 1] == 'E');
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (escapes && sql[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (sql[j] == c) {
                    // A doubled quote is content: 'it''s :x' stays one literal, and its :x is not
                    // a parameter.
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            // The two-character steps above can carry j one past the end when the text stops after
            // a backslash, so the copy is limited to the text's size.
            copyUpTo(std::min(j, sql.size()));
        } else if (c == '-' && next == '-') {
            const std::size_t end = sql.find('\n', i);
            copyUpTo(end == std::string::npos ? sql.size() : end);
        } else if (c == '/' && next == '*') {
            std::size_t j = i + 2;
            int depth = 1;
            while (j < sql.size() && depth > 0) {
                if (sql.compare(j, 2, "/*") == 0) {
                    ++depth;
                    j += 2;
                } else if (sql.compare(j, 2, "*/") == 0) {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            copyUpTo(j);
        } else if (c == '$') {
            const std::size_t end = dollarQuoteEnd(sql, i);
            copyUpTo(end == std::string::npos ? i + 1 : end);
        } else if (c == ':' && next == ':') {
            // Both colons are consumed together; otherwise the second one in "x::int" would start
            // a placeholder named int.
            copyUpTo(i + 2);
        } else if (c == ':' && isNameChar(next) && !(i > 0 && isNameChar(sql[i - 1]))) {
            std::size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            const std::string name = sql.substr(i + 1, end - i - 1);
            // A repeated name takes the number of its first use, while each "?" adds an entry of
            // its own. Thus ":a ? :a" becomes "$1 $2 $1" with the names "a" and "". The empty
            // entry is never matched by a name, since a name here has at least one character.
            std::size_t number = 0;
            while (number < out.m_vecNames.size() && out.m_vecNames[number] != name)
                ++number;
            if (number == out.m_vecNames.size())
                out.m_vecNames.push_back(name);
            mark();
            out.m_strText += '$' + std::to_string(number + 1);
            i = end;
            mark();
        } else if (c == '?') {
            out.m_vecNames.emplace_back();
            mark();
            out.m_strText += '$' + std::to_string(out.m_vecNames.size());
            ++i;
            mark();
        } else if (isNameChar(c)) {
            // A whole word, so that a name is never matched inside a longer one.
            std::size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            // Looks back over blanks for a dot, so "x.sysobjects" and "x . sysobjects" are both
            // qualified and do not count as the catalog.
            const std::size_t before =
                i == 0 ? std::string::npos : sql.find_last_not_of(" \t\r\n", i - 1);
            const bool qualified = before != std::string::npos && sql[before] == '.';
            const std::string_view word(sql.data() + i, end - i);
            // The offset is one in the output text, taken before the word is copied, hence the
            // added word length. It stays valid through the rest of the scan because text is only
            // appended.
            if (!seenWord && equalsAscii(word, "with"))
                out.m_nWithEnd = out.m_strText.size() + word.size();
            if (!qualified && equalsAscii(word, "sysobjects"))
                out.m_bNamesCatalog = true;
            seenWord = true;
            copyUpTo(end);
        } else {
            out.m_strText += c;
            ++i;
        }
    }
    // Left until the scan is over, when the text, the parameter names, the marks and m_nWithEnd
    // are all complete.
    if (out.m_bNamesCatalog)
        insertCatalogQueries(out);
    return out;
}

bool isPlainQuery(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        // Opening parentheses are skipped like blanks, so "(select 1) union (select 2)" is
        // recognized by its first select.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            const std::size_t end = sql.find('\n', i);
            i = end == std::string::npos ? sql.size() : end;
        } else if (sql.compare(i, 2, "/*") == 0) {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    std::size_t end = i;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
        ++end;
    if (end < sql.size() && isNameChar(sql[end]))
        return false;  // a longer name that merely starts like a keyword
    // The length must match as well as the letters. WITH is not in the list, so such a text counts
    // as no plain query, since a WITH item may itself change rows.
    for (const char* keyword : {"select", "values", "table", "show"}) {
        if (end - i == std::strlen(keyword) && strncasecmp(sql.c_str() + i, keyword, end - i) == 0)
            return true;
    }
    return false;
}

PGconn* Session::conn() const {
    if (!m_pConn)
        throw SAException(SA_Library_Error, 0, "the connection is closed");
    return m_pConn.get();
}

// The receiver keeps a raw pointer to this object, which is one reason a Session can be neither
// copied nor moved. It runs while libpq reads input, so m_bEndedByServer changes only when some
// call reads the notice. The non-localized severity is compared because the other severity field
// follows the server's language setting.
Session::Session(ConnectionHandle conn, Pooler pooler)
    : m_pConn(std::move(conn)), m_ePooler(pooler) {
    // The server's notices and warnings are not the caller's output (libpq would print them);
    // the one that says the session ends (an administrator's terminate, a shutdown) is noted.
    PQsetNoticeReceiver(
        m_pConn.get(),
        [](void* session, const PGresult* notice) {
            const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity != nullptr &&
                (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
                static_cast<Session*>(session)->m_bEndedByServer = true;
        },
        this);
}

// May be called repeatedly; the destructor calls it again. The streaming statement is not told:
// its remaining rows are read and dropped here. The map goes before the list because it holds
// iterators into it. Prepared objects still held by statements outlive the cache, but conn()
// throws from now on.
void Session::close() noexcept {
    if (!m_pConn)
        return;
    if (m_pStreaming != nullptr) {
        m_pStreaming = nullptr;
        discardResults();
    }
    m_mapCache.clear();
    m_lstCache.clear();
    m_pConn.reset();  // the server drops the session's prepared statements with it
}

void Session::discardResults() noexcept {
    if (!m_pConn)
        return;
    // libpq accepts no new command until PQgetResult has returned null, so the loop reads to that
    // point. A COPY waiting for input would never get there by itself; ending it with an error
    // text makes the server fail the command, and the loop then reads that result.
    while (PGresult* result = PQgetResult(m_pConn.get())) {
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status == PGRES_COPY_IN) {
            PQputCopyEnd(m_pConn.get(), "abandoned");
        } else if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            break;  // not used by this driver; the next command will report the state
        }
    }
}

void Session::resetStatements() noexcept {
    // Counted even when nothing streams or the session is closed, because cursors whose rows are
    // already buffered must notice the reset too.
    ++m_nResetCount;
    if (m_pStreaming == nullptr || !m_pConn)
        return;
    Streamer* streamer = m_pStreaming;
    // Forgotten before the calls below, so the session no longer refers to the statement while it
    // drops its rows. Cancelling first keeps what dropRest still has to read short.
    m_pStreaming = nullptr;
    // Rows may still be coming by the thousand; the transaction is rolled back after the reset.
    cancelRunning();
    streamer->dropRest();
}

void Session::cancelRunning() noexcept {
    if (!m_pConn)
        return;
    // A cancel costs a connection of its own, so it is sent only when the server is still at
    // work (a cursor left after its first row of many, say): the rows that have arrived are
    // dropped first, and the command's end among them means there is nothing to stop.
    PGconn* conn = m_pConn.get();
    if (PQconsumeInput(conn) != 1)
        return;
    // PQgetResult does not block while PQisBusy returns 0, so this loop takes only what has
    // arrived. A null result means the command has ended, and no cancel is sent that could hit a
    // later one.
    while (PQisBusy(conn) == 0) {
        PGresult* result = PQgetResult(conn);
        if (result == nullptr)
            return;
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
            return;  // a COPY is no query to stop (see discardResults)
    }
    if (PGcancel* cancel = PQgetCancel(conn)) {
        char error[256];
        // The outcome is ignored: the request may come too late or fail. In either case the
        // command's results must still be read to the end before the connection can be used again.
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }
}

void Session::quiesce() {
    if (m_pStreaming != nullptr) {
        Streamer* streamer = m_pStreaming;
        // Cleared first, so the session is no longer bound to this statement even if bufferRest
        // throws.
        m_pStreaming = nullptr;
        streamer->bufferRest();
    }
}

PGTransactionStatusType Session::transactionStatus() const {
    if (!m_pConn)
        return PQTRANS_UNKNOWN;
    const PGTransactionStatusType status = PQtransactionStatus(m_pConn.get());
    // While a command runs, libpq reports only ACTIVE, which does not tell whether a transaction
    // is open; the status saved by startStreaming does.
    return status == PQTRANS_ACTIVE ? m_eStatusBeforeStream : status;
}

// A cache hit sends nothing, so a streaming statement is left alone; only a miss calls quiesce. A
// text enters the cache after the server has accepted and described it, so a failed one is sent
// again at the next call.
std::shared_ptr<const Prepared> Session::prepare(const std::string& sql) {
    PGconn* handle = conn();
    auto found = m_mapCache.find(sql);
    if (found != m_mapCache.end()) {
        // splice moves the entry to the front without invalidating the iterator stored in the map.
        m_lstCache.splice(m_lstCache.begin(), m_lstCache, found->second);
        return *found->second;
    }
    quiesce();
    auto prepared = std::make_shared<Prepared>();
    prepared->m_strSql = sql;
    prepared->m_text = translatePlaceholders(sql);
    prepared->m_bQuery = isPlainQuery(sql);
    if (m_ePooler == Pooler::Transaction) {
        prepared->m_pDescription = describeUnnamed(handle, *prepared);
    } else {
        // Numbers are not reused within a session, so a text prepared again cannot collide with
        // its older statement, which may still exist on the server.
        prepared->m_strName = "fmdb_" + std::to_string(++m_nNextName);
        ResultHandle made(PQprepare(handle, prepared->m_strName.c_str(),
                                    prepared->m_text.m_strText.c_str(), 0, nullptr));
        if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
            throwResultError(handle, made.get(), &prepared->m_text.m_positions);
        prepared->m_pDescription.reset(PQdescribePrepared(handle, prepared->m_strName.c_str()));
    }
    if (PQresultStatus(prepared->m_pDescription.get()) != PGRES_COMMAND_OK)
        throwResultError(handle, prepared->m_pDescription.get());
    m_lstCache.push_front(prepared);
    m_mapCache.emplace(sql, m_lstCache.begin());
    // The local pointer still holds the new statement, so its use count is above 1 and evict
    // cannot remove it.
    evict();
    return prepared;
}

// Parse and describe must meet the same unnamed statement, so they travel in one pipeline, which a
// transaction pooler does not split. The caller must have called quiesce, as pipeline mode needs
// an idle connection, and it checks the status of the returned description.
ResultHandle Session::describeUnnamed(PGconn* handle, Prepared& prepared) {
    if (PQenterPipelineMode(handle) != 1)
        throwConnectionError(handle, "the statement could not be sent");
    const bool sent =
        PQsendPrepare(handle, "", prepared.m_text.m_strText.c_str(), 0, nullptr) == 1 &&
        PQsendDescribePrepared(handle, "") == 1 && PQpipelineSync(handle) == 1;
    // Parse, describe, sync: each answer is followed by a null result, the sync by none.
    ResultHandle made, described;
    for (ResultHandle* slot : {&made, &described}) {
        if (!sent)
            break;
        slot->reset(PQgetResult(handle));
        if (!*slot)
            break;
        while (PGresult* extra = PQgetResult(handle))
            PQclear(extra);
    }
    bool synced = false;
    while (PGresult* result = PQgetResult(handle)) {
        synced = synced || PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (synced)
            break;
    }
    // Pipeline mode is left before anything is thrown, so later commands find the connection in
    // its ordinary mode.
    PQexitPipelineMode(handle);
    if (!sent || !synced || !made || !described)
        throwConnectionError(handle, "the statement could not be prepared");
    // When the parse fails, the server skips the describe, whose result then only says that the
    // pipeline was aborted. The parse result is therefore examined first, as it holds the real
    // error and its position.
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
        throwResultError(handle, made.get(), &prepared.m_text.m_positions);
    return described;
}

std::shared_ptr<const Prepared> Session::prepareAgain(const std::string& sql) {
    auto found = m_mapCache.find(sql);
    if (found != m_mapCache.end()) {
        // The name is copied because the iterator leading to it is erased below. A statement that
        // others still hold stays prepared on the server, and the new one gets a different name.
        const std::string name = (*found->second)->m_strName;
        // Held by the cache and the statement asking: no one else runs it, it can go.
        const bool unshared = found->second->use_count() <= 2;
        m_lstCache.erase(found->second);
        m_mapCache.erase(found);
        if (unshared && !name.empty())
            exec("DEALLOCATE " + name);
    }
    return prepare(sql);
}

// Walks from the least recently used end towards the front. With 65 entries and the oldest in use,
// the second oldest is dropped. If all the entries are in use, the cache stays above its capacity
// until a later call.
void Session::evict() {
    auto it = m_lstCache.end();
    while (m_mapCache.size() > kCacheCapacity && it != m_lstCache.begin()) {
        --it;
        if (it->use_count() > 1)
            continue;  // a statement still uses it
        const std::string name = (*it)->m_strName;
        for (auto entry = m_mapCache.begin(); entry != m_mapCache.end(); ++entry) {
            if (entry->second == it) {
                m_mapCache.erase(entry);
                break;
            }
        }
        // erase returns the entry after the removed one, so the next --it lands on the one before
        // it. The entry leaves both containers before DEALLOCATE is sent, so an error from the
        // server cannot leave a half-removed entry.
        it = m_lstCache.erase(it);
        if (!name.empty())
            exec("DEALLOCATE " + name);
    }
}

ResultHandle Session::exec(const std::string& sql) {
    PGconn* handle = conn();
    quiesce();
    ResultHandle result(PQexec(handle, sql.c_str()));
    // For a null result PQresultStatus returns PGRES_FATAL_ERROR, so a lost link also ends in
    // throwResultError.
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throwResultError(handle, result.get());
    return result;
}

void Session::commitTransaction() {
    const ResultHandle result = exec("COMMIT");
    // The server answers COMMIT in an aborted transaction without an error, so exec does not
    // throw; only the command tag, ROLLBACK instead of COMMIT, shows that the work is gone.
    const char* answer = PQcmdStatus(result.get());
    if (answer != nullptr && std::strcmp(answer, "ROLLBACK") == 0)
        throwAbortedTransaction();
}

ResultHandle Session::execParams(const std::string& sql, const std::vector<std::string>& values) {
    PGconn* handle = conn();
    quiesce();
    // The pointers refer to the strings in values and are used only during the call. Values go as
    // text with their types left to the server, and an empty string is sent as an empty text, not
    // as NULL.
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const std::string& value : values)
        pointers.push_back(value.c_str());
    ResultHandle result(PQexecParams(handle, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                     pointers.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throwResultError(handle, result.get());
    return result;
}

}  // namespace sqlapi::postgresql
