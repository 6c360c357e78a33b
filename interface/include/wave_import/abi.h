// Calling convention and width guarantees of the host interface.
#pragma once

#include <cstdint>

// The host calls the entry point and every suite function with the C calling
// convention: the caller removes the arguments.
#define XIMPORT_CDECL __attribute__((__cdecl__))

static_assert(sizeof(void*) == 4, "the host interface is a 32-bit ABI: build with -m32");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 single and double are required");
