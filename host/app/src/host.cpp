#include "host_impl.h"

namespace host_app {

Host::Impl::Impl(std::size_t cacheBudgetBytes)
    : cache(cacheBudgetBytes), pool(std::make_shared<BufferPool>(cacheBudgetBytes)) {
    utilities.getBasicSuite = GetBasicSuite;
    services.utilities = &utilities;
    parms.services = &services;
}

Host::Host(std::size_t cacheBudgetBytes) : impl_(std::make_unique<Impl>(cacheBudgetBytes)) {
    RegisterHost(impl_.get());
}

Host::~Host() { UnregisterHost(impl_.get()); }

wave_import::StandardParms* Host::Parms() { return &impl_->parms; }

CacheStats Host::Stats() const { return impl_->cache.Stats(); }

void Host::SetCacheBudget(std::size_t bytes) {
    impl_->cache.SetBudget(bytes);
    impl_->pool->SetLimit(bytes);
}

void Host::EvictAll() { impl_->cache.EvictAll(); }

int32_t Host::LiveBuffers() const { return impl_->liveBuffers->load(std::memory_order_relaxed); }

}  // namespace host_app
