// The INI file of the host services, read through libinih.
#include "HostConfig.h"

#include <ini.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Wipe.h"

namespace fmhost {
namespace {

// Hands the file to the parser line by line with the leading blanks removed, so that an
// indented line is never taken as the continuation of the value before it. A line that does
// not fit the parser's buffer is replaced by a bad line, so the parse reports its number.
// Section headers are noted on the way, since the parser reports only keys and a section
// without keys must still count as present.
struct LineCursor {
    const std::string* m_pText = nullptr;
    std::size_t m_nPos = 0;
    std::map<std::string, IniSection>* m_pSections = nullptr;
};

void noteSectionHeader(const std::string& text, std::size_t begin, std::size_t end,
                       std::map<std::string, IniSection>& sections) {
    if (begin >= end || text[begin] != '[')
        return;
    const std::size_t close = text.find(']', begin + 1);
    if (close == std::string::npos || close >= end)
        return;
    sections[text.substr(begin + 1, close - begin - 1)];
}

char* readLine(char* buffer, int size, void* stream) {
    auto* cursor = static_cast<LineCursor*>(stream);
    const std::string& text = *cursor->m_pText;
    if (cursor->m_nPos >= text.size() || size < 3)
        return nullptr;
    std::size_t end = text.find('\n', cursor->m_nPos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::size_t begin = cursor->m_nPos;
    cursor->m_nPos = end;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    noteSectionHeader(text, begin, end, *cursor->m_pSections);
    const std::size_t length = end - begin;
    if (length + 1 > static_cast<std::size_t>(size)) {
        // No '=' and no brackets: the parser counts it as an error on this line.
        std::strcpy(buffer, "!\n");
        return buffer;
    }
    std::memcpy(buffer, text.data() + begin, length);
    buffer[length] = '\0';
    return buffer;
}

struct ParseTarget {
    std::map<std::string, IniSection>* m_pSections;
};

int onValue(void* user, const char* section, const char* name, const char* value) {
    auto* target = static_cast<ParseTarget*>(user);
    std::string& slot = (*target->m_pSections)[section][name];
    wipe(slot);
    slot = value ? value : "";
    return 1;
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
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            file.m_iResult = kConfigNoFile;
            return file;
        }
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) {
            file.m_iResult = kConfigNoFile;
            return file;
        }
        text = content.str();
    }
    LineCursor cursor{&text, 0, &file.m_mapSections};
    ParseTarget target{&file.m_mapSections};
    const int rc = ini_parse_stream(readLine, &cursor, onValue, &target);
    wipe(text);
    if (rc > 0) {
        file.m_iResult = kConfigBadLine;
        file.m_iBadLine = rc;
    } else if (rc < 0) {
        file.m_iResult = kConfigNoFile;
    }
    return file;
}

IniFile::~IniFile() {
    for (auto& section : m_mapSections) {
        for (auto& entry : section.second)
            wipe(entry.second);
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
        case kConfigBadLine:
            return "line " + std::to_string(m_iBadLine) + " of " + m_strPath +
                   " is not a [section], key = value or comment, or is too long";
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
        default:
            return "error " + std::to_string(result) + " reading " + m_strPath;
    }
}

}  // namespace fmhost
