// The process-wide reference to the host's object for this module: created
// at process attach, released at shutdown (selector 1) and at unload.
#pragma once

#include "tarn/module.h"

namespace wave_module {

extern Tarn::Module::Ptr ModulePtr;

}  // namespace wave_module
