// No copy of the password outlives its use: every block the process frees while the maintainer
// reads a plain password from the configuration and opens its pool is searched for the password,
// the blocks of the C libraries (the server's client library) included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "tests/db_maintain/MaintainFixture.h"
#include "tests/support/TestEngine.h"

// Every allocation carries its size in front of it, so that a freed block can be searched before
// it goes back to malloc. All the plain and nothrow forms are replaced.
namespace {
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<bool> g_bSearching{false};
std::atomic<int> g_iFreedWithSecret{0};
char g_secret[64] = {0};
std::size_t g_nSecretLength = 0;

void* allocate(std::size_t size) {
    char* base = static_cast<char*>(std::malloc(size + kHeader));
    if (base == nullptr)
        throw std::bad_alloc();
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

void search(const void* p, std::size_t size) noexcept {
    if (g_bSearching.load() && g_nSecretLength > 0 &&
        memmem(p, size, g_secret, g_nSecretLength) != nullptr) {
        ++g_iFreedWithSecret;
    }
}

void release(void* p) noexcept {
    if (p == nullptr)
        return;
    char* base = static_cast<char*>(p) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    search(p, size);
    std::free(base);
}
}  // namespace

// The C libraries free through free(), which this program replaces for them: the block is
// searched and goes back to the C library's own free. The sanitizers replace free themselves, so
// there only the blocks of operator delete are searched.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FMDBTEST_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(FMDBTEST_SANITIZED)
#include <malloc.h>
extern "C" void __libc_free(void* p);
extern "C" void free(void* p) noexcept {
    if (p != nullptr)
        search(p, malloc_usable_size(p));
    __libc_free(p);
}
#endif

// This file replaces the global allocation functions; GCC, seeing the standard ones inlined
// elsewhere, would warn of a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

namespace {

using Orvofmdb::CDBMaintain;

class SecretWipeTest : public fmdbtest::MaintainFixture {};

struct SecretCase {
    fmdbtest::PasswordSource m_eSource;
    std::string m_strUser;
    std::string m_strPassword;
};

TEST_F(SecretWipeTest, NoFreedBlockHoldsThePassword) {
    // Longer than any short-string buffer, so that every copy of it is a block of its own.
    const std::string secret = "plain-Pw-4e1f9a7c2b8d6053-not-to-be-left-behind";
    // A user of its own for each case, so that each opens a pool of its own.
    std::vector<SecretCase> cases = {
        {fmdbtest::PasswordSource::Plain, "fm0", secret},
        {fmdbtest::PasswordSource::File, "fm1", secret},
        {fmdbtest::PasswordSource::Env, "fm2", secret},
    };
    // The server's role that logs in by password (scram-sha-256, scripts/pg.sh), so that the
    // password is also used, not only handed over.
    if (fmdbtest::onPostgreSQL())
        cases.push_back({fmdbtest::PasswordSource::Plain, "fmdb_pwcheck", "pwcheck-7Hd2"});
    for (const SecretCase& c : cases) {
        SCOPED_TRACE(c.m_strUser);
        fmdbtest::DbConfig config = makeConfig();
        config.m_ePasswordSource = c.m_eSource;
        config.m_strPassword = c.m_strPassword;
        config.m_strMinConnection = "2";  // Init connects twice
        config.m_strUser = c.m_strUser;
        writeConfig(config);
        std::strcpy(g_secret, c.m_strPassword.c_str());
        g_nSecretLength = c.m_strPassword.size();
        g_iFreedWithSecret = 0;

        g_bSearching = true;
        ASSERT_EQ(CDBMaintain::instance()->Init(0), 33000);
        {
            // A third connection, opened on demand.
            CDBMaintain* m = CDBMaintain::instance();
            FMAutoTransaction first(m->GetDBPool(), 1);
            FMAutoTransaction second(m->GetDBPool(), 1);
            FMAutoTransaction third(m->GetDBPool(), 1);
            ASSERT_NE(third.getTrans(), nullptr);
        }
        CDBMaintain::destroy();
        g_bSearching = false;
        EXPECT_EQ(g_iFreedWithSecret.load(), 0);
    }
}

}  // namespace
