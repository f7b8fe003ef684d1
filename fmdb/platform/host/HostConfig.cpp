// The INI file of the host services, read through libinih.
#include "HostConfig.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "fmdb/platform/sqlapi/SecretWipe.h"

namespace fmhost {
namespace {

// Hands the file to the parser line by line with the leading blanks removed, so that an
// indented line is never taken as the continuation of the value before it. What the parser
// ignores is dropped before it sees the line, so that only what it keeps counts against its
// buffer: a comment line becomes empty, and an inline comment (a ';' after a blank) and the
// trailing blanks are cut. A line whose remaining text still does not fit is replaced by a bad
// line, so the parse reports its number, and is noted as too long. Section headers are noted on
// the way, since the parser reports only keys, a section without keys must still count as
// present, and a bad line is reported with the section it stands in.
struct LineCursor {
    const std::string* m_pText = nullptr;
    std::size_t m_nPos = 0;
    int m_iLine = 0;
    std::string m_strSection;  // the section of the line read last
    std::map<std::string, IniSection>* m_pSections = nullptr;
    std::vector<std::pair<int, std::string>> m_vecSectionStarts;  // line, section from there
    std::set<int> m_setTooLong;                                   // lines cut for their length
    int m_iLimit = 0;  // characters of the longest line the parser holds
};

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void noteSectionHeader(LineCursor& cursor, const std::string& text, std::size_t begin,
                       std::size_t end) {
    if (begin >= end || text[begin] != '[')
        return;
    const std::size_t close = text.find(']', begin + 1);
    if (close == std::string::npos || close >= end)
        return;
    cursor.m_strSection = text.substr(begin + 1, close - begin - 1);
    (*cursor.m_pSections)[cursor.m_strSection];
    cursor.m_vecSectionStarts.emplace_back(cursor.m_iLine, cursor.m_strSection);
}

char* readLine(char* buffer, int size, void* stream) {
    auto* cursor = static_cast<LineCursor*>(stream);
    const std::string& text = *cursor->m_pText;
    if (cursor->m_nPos >= text.size() || size < 3)
        return nullptr;
    std::size_t begin = cursor->m_nPos;
    if (begin == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        begin = 3;  // a byte-order mark before the first line
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end;
    cursor->m_nPos = end + 1;
    ++cursor->m_iLine;
    cursor->m_iLimit = size - 2;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    if (begin < end && (text[begin] == ';' || text[begin] == '#'))
        end = begin;  // a comment line
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (text[i] == ';' && isBlank(text[i - 1])) {
            end = i;  // an inline comment
            break;
        }
    }
    while (end > begin && isBlank(text[end - 1]))
        --end;
    noteSectionHeader(*cursor, text, begin, end);
    const std::size_t length = end - begin;
    if (length > static_cast<std::size_t>(cursor->m_iLimit)) {
        // No '=' and no brackets: the parser counts it as an error on this line.
        cursor->m_setTooLong.insert(cursor->m_iLine);
        std::strcpy(buffer, "!\n");
        return buffer;
    }
    std::memcpy(buffer, text.data() + begin, length);
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    return buffer;
}

// The section that line stands in, empty before the first header.
std::string sectionOfLine(const LineCursor& cursor, int line) {
    std::string section;
    for (const auto& start : cursor.m_vecSectionStarts) {
        if (start.first > line)
            break;
        section = start.second;
    }
    return section;
}

struct ParseTarget {
    std::map<std::string, IniSection>* m_pSections;
};

int onValue(void* user, const char* section, const char* name, const char* value) {
    auto* target = static_cast<ParseTarget*>(user);
    std::string& slot = (*target->m_pSections)[section][name];
    sqlapi::wipeSecret(slot);
    slot = value ? value : "";
    return 1;
}

// Reads the file into text with plain reads into text's own storage, which grows only here and
// wipes what it leaves behind, so that no stream buffer keeps a copy of a password in the file.
bool readWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    std::size_t capacity = ::fstat(fd, &info) == 0 && info.st_size > 0
                               ? static_cast<std::size_t>(info.st_size) + 1
                               : 4096;
    std::string buffer(capacity, '\0');
    std::size_t filled = 0;
    bool ok = true;
    for (;;) {
        if (filled == buffer.size()) {
            // Grown by hand (a file that grew while read): the old storage is wiped.
            std::string larger(buffer.size() * 2, '\0');
            std::memcpy(&larger[0], buffer.data(), filled);
            sqlapi::wipeSecret(buffer);
            buffer.swap(larger);
        }
        const ssize_t n = ::read(fd, &buffer[filled], buffer.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        sqlapi::wipeSecret(buffer);
        return false;
    }
    sqlapi::wipeBytes(&buffer[filled], buffer.size() - filled);
    buffer.resize(filled);  // shrinking keeps the storage
    text.swap(buffer);
    sqlapi::wipeSecret(buffer);
    return true;
}

}  // namespace

std::string configPath() {
    const char* env = std::getenv("FMDB_CONFIG");
    return env && *env ? std::string(env) : std::string("fmdb.ini");
}

IniFile IniFile::load() {
    return load(configPath());
}

IniFile IniFile::load(const std::string& path) {
    IniFile file;
    file.m_strPath = path;
    std::string text;
    if (!readWholeFile(path, text)) {
        file.m_iResult = kConfigNoFile;
        return file;
    }
    LineCursor cursor;
    cursor.m_pText = &text;
    cursor.m_pSections = &file.m_mapSections;
    ParseTarget target{&file.m_mapSections};
    const int rc = ini_parse_stream(readLine, &cursor, onValue, &target);
    sqlapi::wipeSecret(text);
    if (rc > 0) {
        file.m_iResult = kConfigBadLine;
        file.m_iBadLine = rc;
        file.m_strBadLineSection = sectionOfLine(cursor, rc);
        if (cursor.m_setTooLong.count(rc) != 0)
            file.m_iTooLongLimit = cursor.m_iLimit;
    } else if (rc < 0) {
        file.m_iResult = kConfigNoFile;
    }
    return file;
}

IniFile::~IniFile() {
    for (auto& section : m_mapSections) {
        for (auto& entry : section.second)
            sqlapi::wipeSecret(entry.second);
    }
}

const IniSection* IniFile::section(const std::string& name) const {
    auto it = m_mapSections.find(name);
    return it == m_mapSections.end() ? nullptr : &it->second;
}

int IniFile::value(const std::string& sectionName, const std::string& key,
                   std::string& value) const {
    const IniSection* found = section(sectionName);
    if (!found)
        return kConfigNoSection;
    auto it = found->find(key);
    if (it == found->end())
        return kConfigNoKey;
    value = it->second;
    return kConfigOk;
}

std::string IniFile::describe(int result, const std::string& sectionName,
                              const std::string& key) const {
    switch (result) {
        case kConfigOk:
            return "no error in " + m_strPath;
        case kConfigNoFile:
            return "cannot read the configuration file " + m_strPath;
        case kConfigBadLine: {
            std::string where = "line " + std::to_string(m_iBadLine) + " of " + m_strPath;
            where += m_strBadLineSection.empty() && m_iBadLine > 0
                         ? std::string(", before the first section, ")
                         : ", in section [" + m_strBadLineSection + "], ";
            if (m_iTooLongLimit > 0) {
                return where + "is longer than the configuration reader holds (" +
                       std::to_string(m_iTooLongLimit) + " characters without its comment)";
            }
            return where + "is not a [section], key = value or comment";
        }
        case kConfigNoSection:
            return "no section [" + sectionName + "] in " + m_strPath;
        case kConfigNoKey:
            return "no key \"" + key + "\" in section [" + sectionName + "] of " + m_strPath;
        case kConfigNoPassword:
            return "the password of section [" + sectionName + "] of " + m_strPath +
                   " cannot be read";
        case kConfigUnsafePassword:
            return "section [" + sectionName + "] of " + m_strPath +
                   " holds a plain password but the file is readable by group or others";
        case kConfigUnsafeKey:
            return "the sslkey file of section [" + sectionName + "] of " + m_strPath +
                   " is readable by group or others";
        default:
            return "error " + std::to_string(result) + " reading " + m_strPath;
    }
}

}  // namespace fmhost
