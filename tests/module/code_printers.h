// How the module's typed codes read in a failed expectation: by kind and
// value, a module result also by name.
#pragma once

#include <ostream>

#include "base/code_kinds.h"
#include "wave_import/results.h"

namespace wave_module {

inline void PrintTo(ModuleResult result, std::ostream* out) {
    const wave_import::ResultInfo* info = wave_import::FindResult(result.code());
    *out << (info != nullptr ? info->name : "result") << " (" << int32_t{result.code()} << ")";
}
inline void PrintTo(SuiteStatus status, std::ostream* out) { *out << "suite status " << status.value; }
inline void PrintTo(CodecResult result, std::ostream* out) { *out << "codec result " << result.value; }
inline void PrintTo(WindowsError error, std::ostream* out) { *out << "Windows error " << error.value; }
inline void PrintTo(MediaStatus status, std::ostream* out) { *out << "media status " << status.value; }

template <typename... Foreign>
void PrintTo(const Outcome<Foreign...>& outcome, std::ostream* out) {
    outcome.Visit([out](auto code) { PrintTo(code, out); });
}

}  // namespace wave_module
