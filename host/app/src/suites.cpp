// The four suites a module acquires and the basic suite that hands them out.
#include <cstring>
#include <mutex>
#include <vector>

#include "fault_gate.h"
#include "host_impl.h"
#include "vexel.h"

namespace host_app {
namespace {

using wave_import::Vexel;
using wave_import::VexelHandle;

// Guards hosts and the writes to currentHost; the suite functions read the pointer without it.
std::mutex registryLock;
std::vector<Host::Impl*> hosts;  // in order of construction
// The release store and acquire load make a fully built Impl visible to other threads. The pointer
// does not keep the host alive, so a Host must outlive the suite calls that are using it.
std::atomic<Host::Impl*> currentHost{nullptr};

Host::Impl* CurrentHost() { return currentHost.load(std::memory_order_acquire); }

int32_t XIMPORT_CDECL CreateBuffer(VexelHandle* out, int32_t kind, uint32_t byteSize, uint32_t alignment) {
    if (out == nullptr) return kSuiteBadArgument;
    *out = nullptr;
    // Checked after *out is cleared, so an injected failure leaves a null handle, as a real one
    // would be expected to. A call with a null out returns earlier and is not counted.
    if (int32_t status = 0; InjectedFailure(host_fault::Call::CreateBuffer, &status)) return status;
    // Block buffers are the only kind this host makes.
    if (kind != wave_import::kVexelKindBlock) return kSuiteBadArgument;
    Host::Impl* host = CurrentHost();
    if (host == nullptr) return kSuiteNoHost;
    int32_t status = kSuiteOk;
    *out = CreateVexel(byteSize, alignment, host->liveBuffers, host->pool, &status);
    return status;
}

int32_t XIMPORT_CDECL ReleaseBuffer(VexelHandle buffer) {
    if (buffer == nullptr) return kSuiteBadArgument;
    ReleaseVexel(buffer);
    // Evicting after the release matters: the block just given back may now be held by the cache
    // alone, and only then can EvictAll drop it.
    if (EvictingEverything()) {
        if (Host::Impl* host = CurrentHost()) host->cache.EvictAll();
    }
    return kSuiteOk;
}

int32_t XIMPORT_CDECL GetAddress(VexelHandle buffer, int32_t access, void** address) {
    if (address == nullptr) return kSuiteBadArgument;
    *address = nullptr;
    if (int32_t status = 0; InjectedFailure(host_fault::Call::GetAddress, &status)) return status;
    if (buffer == nullptr) return kSuiteBadArgument;
    if (access == wave_import::kVexelAccessWrite) {
        // BlockCache::Add sets shared and the cache does not clear it, so a block stays read-only
        // for its creator too, even after eviction.
        if (buffer->shared.load(std::memory_order_acquire)) return kSuiteReadOnly;
    } else if (access != wave_import::kVexelAccessRead) {
        return kSuiteBadArgument;
    }
    *address = buffer->memory;
    return kSuiteOk;
}

int32_t XIMPORT_CDECL GetSize(VexelHandle buffer, uint32_t* byteSize) {
    if (buffer == nullptr || byteSize == nullptr) return kSuiteBadArgument;
    if (int32_t status = 0; InjectedFailure(host_fault::Call::GetSize, &status)) {
        *byteSize = 0;
        return status;
    }
    *byteSize = buffer->byteSize;
    return kSuiteOk;
}

int32_t XIMPORT_CDECL CacheAdd(uint32_t fileId, VexelHandle buffer, int32_t blockKey) {
    if (int32_t status = 0; InjectedFailure(host_fault::Call::CacheAdd, &status)) return status;
    Host::Impl* host = CurrentHost();
    if (host == nullptr) return kSuiteNoHost;
    const int32_t status = host->cache.Add(fileId, blockKey, buffer);
    // The caller's own reference still protects the block just added, so it stays cached until
    // ReleaseBuffer gives that reference back and evicts again. A null buffer is refused by Add.
    if (EvictingEverything()) host->cache.EvictAll();
    return status;
}

int32_t XIMPORT_CDECL CacheFind(uint32_t fileId, int32_t blockKey, VexelHandle* found) {
    if (found == nullptr) return kSuiteBadArgument;
    *found = nullptr;
    if (int32_t status = 0; InjectedFailure(host_fault::Call::CacheFind, &status)) return status;
    Host::Impl* host = CurrentHost();
    if (host == nullptr) return kSuiteNoHost;
    // Evicting before the lookup means that only a block somebody still holds can be a hit; the
    // others have to be read again.
    if (EvictingEverything()) host->cache.EvictAll();
    return host->cache.Find(fileId, blockKey, found);
}

// The tables are filled by position. A null slot has no function behind it, so a module must not
// call it.
const wave_import::CreatorSuite kCreatorSuite{nullptr, CreateBuffer};
const wave_import::BufferSuite kBufferSuite{ReleaseBuffer, GetAddress};
const wave_import::SizeSuite kSizeSuite{GetSize};
const wave_import::CacheSuite kCacheSuite{nullptr, nullptr, CacheAdd, CacheFind};

struct SuiteEntry {
    const char* name;
    int32_t version;
    // Untyped because the tables have different types; the module has to cast to the one that
    // belongs to the name it asked for.
    const void* suite;
};
const SuiteEntry kSuites[] = {
    {wave_import::kCreatorSuiteName, wave_import::kCreatorSuiteVersion, &kCreatorSuite},
    {wave_import::kBufferSuiteName, wave_import::kBufferSuiteVersion, &kBufferSuite},
    {wave_import::kSizeSuiteName, wave_import::kSizeSuiteVersion, &kSizeSuite},
    {wave_import::kCacheSuiteName, wave_import::kCacheSuiteVersion, &kCacheSuite},
};

// Name and version must both match exactly: a known name with another version gives
// kSuiteUnknownSuite and a null suite. The tables are static, so there is nothing to release.
int32_t XIMPORT_CDECL AcquireSuite(const char* name, int32_t version, const void** suite) {
    if (suite == nullptr) return kSuiteBadArgument;
    *suite = nullptr;
    if (name == nullptr) return kSuiteUnknownSuite;
    for (const SuiteEntry& entry : kSuites) {
        if (entry.version == version && std::strcmp(entry.name, name) == 0) {
            *suite = entry.suite;
            return kSuiteOk;
        }
    }
    return kSuiteUnknownSuite;
}

const wave_import::BasicSuite kBasicSuite{AcquireSuite};

}  // namespace

// Null while no host exists. A suite acquired earlier stays valid after the last host goes, but
// its calls that need a host then return kSuiteNoHost.
const wave_import::BasicSuite* XIMPORT_CDECL GetBasicSuite() {
    return CurrentHost() != nullptr ? &kBasicSuite : nullptr;
}

void RegisterHost(Host::Impl* host) {
    std::lock_guard<std::mutex> hold(registryLock);
    hosts.push_back(host);
    currentHost.store(host, std::memory_order_release);
}

// The newest remaining host takes over. With A and B registered in that order, removing B makes A
// current, while removing A leaves B current. The erase comes first so that back() cannot be the
// host that is leaving.
void UnregisterHost(Host::Impl* host) {
    std::lock_guard<std::mutex> hold(registryLock);
    std::erase(hosts, host);
    currentHost.store(hosts.empty() ? nullptr : hosts.back(), std::memory_order_release);
}

}  // namespace host_app
