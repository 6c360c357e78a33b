/*
 * Keeps one process-wide flag, initially false; a reader that sees a stored value also sees the
 * writes before it.
 */
#include "ketch/feature.h"

#include <atomic>

namespace Ketch {
namespace {

std::atomic<bool> multipleSequences{false};

}  // namespace

bool Feature::MultipleSequences() { return multipleSequences.load(std::memory_order_acquire); }

void Feature::SetMultipleSequences(bool enabled) {
    multipleSequences.store(enabled, std::memory_order_release);
}

}  // namespace Ketch
