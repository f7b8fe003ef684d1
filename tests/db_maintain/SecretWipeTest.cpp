// No copy of the password outlives its use: every block the process frees while the maintainer
// reads a plain password from the configuration and opens its pool is searched for the password.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "tests/db_maintain/MaintainFixture.h"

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

void release(void* p) noexcept {
    if (p == nullptr)
        return;
    char* base = static_cast<char*>(p) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    if (g_bSearching.load() && g_nSecretLength > 0 &&
        memmem(p, size, g_secret, g_nSecretLength) != nullptr) {
        ++g_iFreedWithSecret;
    }
    std::free(base);
}
}  // namespace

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

TEST_F(SecretWipeTest, NoFreedBlockHoldsThePassword) {
    // Longer than any short-string buffer, so that every copy of it is a block of its own.
    const std::string secret = "plain-Pw-4e1f9a7c2b8d6053-not-to-be-left-behind";
    for (const fmdbtest::PasswordSource source :
         {fmdbtest::PasswordSource::Plain, fmdbtest::PasswordSource::File,
          fmdbtest::PasswordSource::Env}) {
        SCOPED_TRACE(static_cast<int>(source));
        fmdbtest::DbConfig config = makeConfig();
        config.m_ePasswordSource = source;
        config.m_strPassword = secret;
        config.m_strMinConnection = "2";  // Init connects twice
        // A user of its own, so that each case opens a pool of its own.
        config.m_strUser = "fm" + std::to_string(static_cast<int>(source));
        writeConfig(config);
        std::strcpy(g_secret, secret.c_str());
        g_nSecretLength = secret.size();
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
