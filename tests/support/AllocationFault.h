// Allocation faults for tests: replaces the global allocation functions of the test program, so
// that the first allocation of at least a chosen size, once armed, throws std::bad_alloc.
//
// Include this header in exactly one source file of a test program (it defines the replaceable
// allocation functions). While armed, the first allocation of at least fromBytes bytes throws
// std::bad_alloc and disarms; every other allocation goes to malloc. All the plain and nothrow
// forms are replaced, so that whatever one of them allocates, free releases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace fmdbtest {

inline std::atomic<bool> g_bAllocationFaultArmed{false};
inline std::atomic<std::size_t> g_nAllocationFaultFrom{0};

// Arms the fault for the next allocation of at least fromBytes bytes.
inline void armAllocationFault(std::size_t fromBytes) {
    g_nAllocationFaultFrom = fromBytes;
    g_bAllocationFaultArmed = true;
}
// Whether the armed fault is still waiting for its allocation; disarms it.
inline bool disarmAllocationFault() {
    return g_bAllocationFaultArmed.exchange(false);
}

}  // namespace fmdbtest

// GCC, seeing the standard allocation functions inlined elsewhere, would warn of a mismatch of
// these malloc/free pairs that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    bool armed = true;
    if (size >= fmdbtest::g_nAllocationFaultFrom.load() &&
        fmdbtest::g_bAllocationFaultArmed.compare_exchange_strong(armed, false))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
