// The four suites reached as a module reaches them: through the chain behind
// the host's standard parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "host_app/host.h"

namespace host_test {

// A null member means that suite could not be acquired. The helpers below call through the members
// unchecked, so a test asserts the ones it needs first.
struct Suites {
    const wave_import::CreatorSuite* creator = nullptr;
    const wave_import::BufferSuite* buffer = nullptr;
    const wave_import::SizeSuite* size = nullptr;
    const wave_import::CacheSuite* cache = nullptr;
};

// Each link of the chain is checked before it is followed, so a host with an incomplete chain
// yields null instead of a crash.
inline const wave_import::BasicSuite* BasicSuiteOf(host_app::Host& host) {
    const wave_import::StandardParms* parms = host.Parms();
    if (parms == nullptr || parms->services == nullptr || parms->services->utilities == nullptr ||
        parms->services->utilities->getBasicSuite == nullptr) {
        return nullptr;
    }
    return parms->services->utilities->getBasicSuite();
}

// The cast is unchecked: Suite has to be the type that belongs to this name and version. A
// negative status becomes null, and basic itself must not be null.
template <typename Suite>
const Suite* Acquire(const wave_import::BasicSuite* basic, const char* name, int32_t version) {
    const void* suite = nullptr;
    if (basic->acquireSuite(name, version, &suite) < 0) return nullptr;
    return static_cast<const Suite*>(suite);
}

// Without a basic suite all four members stay null; otherwise a failed acquisition affects only
// its own member.
inline Suites AcquireSuites(host_app::Host& host) {
    Suites s;
    const wave_import::BasicSuite* basic = BasicSuiteOf(host);
    if (basic == nullptr) return s;
    using namespace wave_import;
    s.creator = Acquire<CreatorSuite>(basic, kCreatorSuiteName, kCreatorSuiteVersion);
    s.buffer = Acquire<BufferSuite>(basic, kBufferSuiteName, kBufferSuiteVersion);
    s.size = Acquire<SizeSuite>(basic, kSizeSuiteName, kSizeSuiteVersion);
    s.cache = Acquire<CacheSuite>(basic, kCacheSuiteName, kCacheSuiteVersion);
    return s;
}

// A block buffer of byteSize bytes, each byte set to fill.
inline wave_import::VexelHandle MakeBlock(const Suites& s, uint32_t byteSize, uint8_t fill,
                                          uint32_t alignment = 64) {
    // The caller owns the one reference returned and must release it. Failures are recorded with
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    wave_import::VexelHandle buffer = nullptr;
    EXPECT_EQ(s.creator->createBuffer(&buffer, wave_import::kVexelKindBlock, byteSize, alignment), 0);
    if (buffer == nullptr) return nullptr;
    void* memory = nullptr;
    EXPECT_EQ(s.buffer->getAddress(buffer, wave_import::kVexelAccessWrite, &memory), 0);
    if (memory != nullptr) std::memset(memory, fill, byteSize);
    return buffer;
}

// The first byte of a buffer, read as a module copies out of a block.
inline int FirstByte(const Suites& s, wave_import::VexelHandle buffer) {
    // The buffer needs at least one byte. The result is an int so that -1 for a refused read stays
    // distinct from the byte values 0 to 255.
    void* memory = nullptr;
    if (s.buffer->getAddress(buffer, wave_import::kVexelAccessRead, &memory) < 0) return -1;
    return *static_cast<const uint8_t*>(memory);
}

}  // namespace host_test
