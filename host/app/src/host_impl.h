// What a Host holds: the records of the parameters chain and the cache.
#pragma once

#include <atomic>
#include <memory>

#include "block_cache.h"
#include "buffer_pool.h"
#include "host_app/host.h"

namespace host_app {

struct Host::Impl {
    Impl(std::size_t cacheBudgetBytes, BlockPages pages);

    wave_import::StandardParms parms{};
    wave_import::HostServicesRecord services{};
    wave_import::UtilityFunctions utilities{};
    BlockCache cache;
    std::shared_ptr<std::atomic<int32_t>> liveBuffers = std::make_shared<std::atomic<int32_t>>(0);
    // Block memory in slabs of the host's pages, a little more than the
    // cache's budget.
    std::shared_ptr<BufferPool> pool;
};

// The process-wide current host that the suite functions act on.
void RegisterHost(Host::Impl* host);
void UnregisterHost(Host::Impl* host);

// The basic suite's getter, as UtilityFunctions.getBasicSuite.
const wave_import::BasicSuite* XIMPORT_CDECL GetBasicSuite();

}  // namespace host_app
