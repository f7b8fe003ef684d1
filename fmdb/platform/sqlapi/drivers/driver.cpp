// The driver contract's out-of-line destructors, which anchor the interfaces' type information.
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::driver {

Statement::~Statement() = default;
Connection::~Connection() = default;
Driver::~Driver() = default;

namespace {

// Overwrites the characters of text through a volatile pointer, which the compiler cannot drop,
// then empties it.
void wipePassword(std::string& text) {
    volatile char* p = text.empty() ? nullptr : &text[0];
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = '\0';
    text.clear();
}

}  // namespace

ConnectParams& ConnectParams::operator=(const ConnectParams& other) {
    if (this != &other) {
        m_strDatabase = other.m_strDatabase;
        m_strUser = other.m_strUser;
        wipePassword(m_strPassword);
        m_strPassword = other.m_strPassword;
        m_eClient = other.m_eClient;
        m_mapOptions = other.m_mapOptions;
    }
    return *this;
}

ConnectParams::~ConnectParams() {
    wipePassword(m_strPassword);
}

}  // namespace sqlapi::driver
