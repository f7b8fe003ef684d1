// The INI file of the host services (private to libfmhost): where it is and how it is read.
//
// The path is $FMDB_CONFIG, else fmdb.ini in the working directory. Every load reads the file
// again, so a corrected file counts at the next call. Section names are kept as written (they
// hold '/' and ':', such as "[/orvo/ifms/fmdb/config]" or "[dbserver:ALARMDB]"), keys as
// written and case-sensitive, values with the surrounding blanks and an inline "; comment"
// (a ';' after a blank) removed. Leading blanks of a line carry no meaning (no continuation
// lines). A later key of the same name in a section replaces the earlier one. Lines may be of any
// length; what remains of a line without its comment and blanks (a section header or a
// key = value) must fit the parser's buffer (198 characters), else the line is refused as a bad
// line with its number.
//
// Loading never writes a trace line: the trace client reads its own configuration through it.
// Callers report failures with describe().
#pragma once

#include <map>
#include <string>

namespace fmhost {

// The results of loading and looking up; every failure is non-zero.
enum ConfigResult {
    kConfigOk = 0,
    kConfigNoFile = 1,   // the file is missing or cannot be read
    kConfigBadLine = 2,  // a line is neither a section, a key = value nor a comment, or is too long
    kConfigNoSection = 3,       // the section asked for is not in the file
    kConfigNoKey = 4,           // the key asked for is not in its section
    kConfigNoPassword = 5,      // password_file cannot be read or password_env is not set
    kConfigUnsafePassword = 6,  // a plain password in a file that group or others can read
    kConfigUnsafeKey = 7        // the sslkey file of a server entry is readable by group or others
};

using IniSection = std::map<std::string, std::string>;

// One reading of the file. Its values are wiped when it is destroyed, since a server entry may
// hold a password.
class IniFile {
public:
    // Reads the configuration file (configPath()).
    static IniFile load();
    static IniFile load(const std::string& path);

    IniFile(IniFile&& other) noexcept = default;
    IniFile& operator=(IniFile&&) = delete;
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    ~IniFile();

    // kConfigOk, kConfigNoFile or kConfigBadLine. The sections read before and after a bad line
    // are still there.
    int result() const { return m_iResult; }
    // The first bad line (from 1), 0 when there is none; describe() names its section.
    int badLine() const { return m_iBadLine; }
    const std::string& path() const { return m_strPath; }

    // The section, or null.
    const IniSection* section(const std::string& name) const;
    // Copies the key's value into value: kConfigOk, kConfigNoSection or kConfigNoKey.
    int value(const std::string& sectionName, const std::string& key, std::string& value) const;

    // A sentence for a trace line saying what went wrong, for any ConfigResult.
    std::string describe(int result, const std::string& sectionName = std::string(),
                         const std::string& key = std::string()) const;

private:
    IniFile() = default;

    std::string m_strPath;
    int m_iResult = kConfigOk;
    int m_iBadLine = 0;
    std::string m_strBadLineSection;  // the section the bad line stands in
    int m_iTooLongLimit = 0;          // the bad line is too long for this many characters
    std::map<std::string, IniSection> m_mapSections;
};

// $FMDB_CONFIG when set and not empty, else "fmdb.ini".
std::string configPath();

}  // namespace fmhost
