#include "host_impl.h"

namespace host_app {

namespace {

// Block memory beyond the cache's budget: the blocks that readers hold and
// those on their way into the cache (a reader's read-ahead).
constexpr std::size_t kPoolHeadroom = std::size_t(16) << 20;

}  // namespace

Host::Impl::Impl(std::size_t cacheBudgetBytes, BlockPages pages)
    : cache(cacheBudgetBytes), pool(std::make_shared<BufferPool>(cacheBudgetBytes + kPoolHeadroom, pages)) {
    utilities.getBasicSuite = GetBasicSuite;
    services.utilities = &utilities;
    parms.services = &services;
}

Host::Host(std::size_t cacheBudgetBytes, BlockPages pages)
    : impl_(std::make_unique<Impl>(cacheBudgetBytes, pages)) {
    RegisterHost(impl_.get());
}

Host::~Host() { UnregisterHost(impl_.get()); }

wave_import::StandardParms* Host::Parms() { return &impl_->parms; }

CacheStats Host::Stats() const { return impl_->cache.Stats(); }

void Host::SetCacheBudget(std::size_t bytes) {
    impl_->cache.SetBudget(bytes);
    impl_->pool->SetLimit(bytes + kPoolHeadroom);
}

void Host::EvictAll() { impl_->cache.EvictAll(); }

int32_t Host::LiveBuffers() const { return impl_->liveBuffers->load(std::memory_order_relaxed); }

}  // namespace host_app
