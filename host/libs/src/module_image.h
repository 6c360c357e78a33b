// The resources of a loaded module image, read where the image's format
// keeps them: ELF notes on Linux, the resource section of a PE image on
// Windows. One file per format implements ReadImageResources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/module.h"

namespace host_libs {

inline constexpr std::size_t kTypeNameBytes = sizeof(Tarn::Module::Resource::typeName);
// Values below this in place of a type name are numeric types, which no
// resource of ours has.
inline constexpr uintptr_t kFirstNamePointer = 0x10000;

// Appends the named-type resources of the image whose base address is
// instance. Module::kCreated, or kNoImage when instance lies in no loaded
// image, kOutOfMemory when the list cannot grow.
int32_t ReadImageResources(void* instance, std::vector<Tarn::Module::Resource>& out);

}  // namespace host_libs
