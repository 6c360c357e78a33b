// What the host receives for a code of each kind: the one place where a code
// becomes the number the entry returns. The module's own results are their
// interface numbers; host suite statuses, codec-manager results and media
// library statuses reach the host unchanged. A Windows error number never
// does: the handler names the result that stands for it in its request.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/code_kinds.h"

namespace wave_module {

constexpr int32_t HostResult(ModuleResult result) { return result.code(); }
constexpr int32_t HostResult(SuiteStatus status) { return status.value; }
constexpr int32_t HostResult(CodecResult result) { return static_cast<int32_t>(result.value); }
constexpr int32_t HostResult(MediaStatus status) { return status.value; }

template <typename... Foreign>
constexpr int32_t HostResult(const Outcome<Foreign...>& outcome) {
    return outcome.Visit([](auto code) { return HostResult(code); });
}

// For an outcome that may hold a Windows error: systemFailure is what the
// host is told in its place.
template <typename... Foreign>
constexpr int32_t HostResult(const Outcome<Foreign...>& outcome, ModuleResult systemFailure) {
    return outcome.Visit([systemFailure](auto code) {
        if constexpr (std::is_same_v<decltype(code), WindowsError>) {
            return HostResult(systemFailure);
        } else {
            return HostResult(code);
        }
    });
}

}  // namespace wave_module
