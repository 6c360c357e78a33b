// Test hooks of the host application: make the nth call of a suite entry
// fail with a chosen status, count the calls, and run the block cache in a
// mode that evicts every block nobody holds. Not part of the host interface;
// reliability tests use it to reach the module's failure paths. Everything is
// off until a test turns it on.
#pragma once

#include <cstdint>

namespace host_fault {

enum class Call : uint32_t {
    CreateBuffer,  // creator suite, entry 1
    GetAddress,    // buffer suite, entry 1
    GetSize,       // size suite, entry 0
    CacheAdd,      // cache suite, entry 2
    CacheFind,     // cache suite, entry 3
};
inline constexpr uint32_t kCallKinds = static_cast<uint32_t>(Call::CacheFind) + 1;

// The nth call of that entry from now (1 = the next one) fails once with
// status (negative, as every suite failure is): it clears its out cell and
// changes nothing else. Starts counting. Arming an entry again replaces its
// earlier arm; nth 0 disarms it.
void FailNthCall(Call call, uint32_t nth, int32_t status);

// Counts calls of every entry from now on without failing any.
void StartCounting();

// Calls of that entry since counting started (an injected failure counts).
uint32_t CallCount(Call call);

// While set, every cache find and add and every buffer release evicts all
// blocks that nobody but the cache holds: a block lives only while someone
// holds it, so none survives from one use to the next.
void EvictEverything(bool on);

// Disarms every failure, zeroes the counters, leaves the eviction mode and
// turns counting off.
void Reset();

}  // namespace host_fault
