// The module's one exported function.
#pragma once

#include <cstdint>

#include "wave_import/abi.h"

extern "C" {
using XImportEntryFn = int32_t(XIMPORT_CDECL*)(uint32_t selector, void* hostParms, void* param1,
                                               void* param2);
inline constexpr const char kXImportEntryName[] = "xImportEntry";
}
