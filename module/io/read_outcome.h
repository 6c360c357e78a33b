// How a read through the host's block cache ended.
#pragma once

#include "base/code_kinds.h"

namespace wave_module {

// resOk, a result of the module's own, or the failed status of a host suite
// call, which the host is given as it came.
using ReadOutcome = Outcome<SuiteStatus>;

}  // namespace wave_module
