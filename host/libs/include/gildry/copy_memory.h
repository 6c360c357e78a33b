/*
 * Declares a counted memory copy with C linkage for C++ callers.
 */
#pragma once

#include <cstdint>

extern "C" void* GD_CopyMemory(void* destination, const void* source, uint32_t count);
