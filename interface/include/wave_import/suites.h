// The host's callback suites and the chain that reaches them from the
// standard parameters. Every suite is a table of C functions; entries are
// counted from 0 at offset 0. A negative status is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wave_import/abi.h"

namespace wave_import {

// A host buffer object. Opaque to the module.
struct Vexel;
using VexelHandle = Vexel*;

struct BasicSuite {
    // Result not examined by the module.
    int32_t(XIMPORT_CDECL* acquireSuite)(const char* name, int32_t version, const void** suite);
};
static_assert(offsetof(BasicSuite, acquireSuite) == 0);

struct UtilityFunctions {
    void* hostOwned[7];
    // Returns null when the host has no basic suite to give.
    const BasicSuite*(XIMPORT_CDECL* getBasicSuite)();
};
static_assert(offsetof(UtilityFunctions, getBasicSuite) == 28);

struct HostServicesRecord {
    void* hostOwned[4];
    const UtilityFunctions* utilities;
};
static_assert(offsetof(HostServicesRecord, utilities) == 16);

// The entry point's second argument.
struct StandardParms {
    void* hostOwned[2];
    const HostServicesRecord* services;
};
static_assert(offsetof(StandardParms, services) == 8);

inline constexpr const char kCreatorSuiteName[] = "Marlow Vexel Creator 2 Suite";
inline constexpr int32_t kCreatorSuiteVersion = 3;
inline constexpr const char kBufferSuiteName[] = "Marlow Vexel Suite";
inline constexpr int32_t kBufferSuiteVersion = 1;
inline constexpr const char kSizeSuiteName[] = "Marlow Vexel 2 Suite";
inline constexpr int32_t kSizeSuiteVersion = 3;
inline constexpr const char kCacheSuiteName[] = "Marlow Vexel Cache Suite";
inline constexpr int32_t kCacheSuiteVersion = 5;

// Kind argument of CreatorSuite::createBuffer used for block buffers.
inline constexpr int32_t kVexelKindBlock = 2;
// Access codes of BufferSuite::getAddress.
inline constexpr int32_t kVexelAccessRead = 0;
inline constexpr int32_t kVexelAccessWrite = 2;

struct CreatorSuite {
    void* hostOwned0;
    int32_t(XIMPORT_CDECL* createBuffer)(VexelHandle* out, int32_t kind, uint32_t byteSize,
                                         uint32_t alignment);
};
static_assert(offsetof(CreatorSuite, createBuffer) == 4);

struct BufferSuite {
    int32_t(XIMPORT_CDECL* release)(VexelHandle buffer);
    int32_t(XIMPORT_CDECL* getAddress)(VexelHandle buffer, int32_t access, void** address);
};
static_assert(offsetof(BufferSuite, release) == 0);
static_assert(offsetof(BufferSuite, getAddress) == 4);

struct SizeSuite {
    int32_t(XIMPORT_CDECL* getSize)(VexelHandle buffer, uint32_t* byteSize);
};
static_assert(offsetof(SizeSuite, getSize) == 0);

struct CacheSuite {
    void* hostOwned0;
    void* hostOwned1;
    // The cache takes a reference of its own; the caller still releases its one.
    int32_t(XIMPORT_CDECL* add)(uint32_t fileId, VexelHandle buffer, int32_t blockKey);
    // Non-negative: *found holds a buffer the caller releases once.
    int32_t(XIMPORT_CDECL* find)(uint32_t fileId, int32_t blockKey, VexelHandle* found);
};
static_assert(offsetof(CacheSuite, add) == 8);
static_assert(offsetof(CacheSuite, find) == 12);

}  // namespace wave_import
