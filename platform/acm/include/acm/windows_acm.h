// The codec manager on Windows itself: the toolchain's <mmreg.h> and
// <msacm.h>, with overloads for what the module's code passes that the
// system's declarations spell differently: const formats (the system takes
// non-const pointers it does not write through) and uint32_t sizes where
// the system has DWORD, which is unsigned long there. Each forwards with the
// system's exact argument types, so that it cannot pick itself.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <mmreg.h>
#include <mmsystem.h>
#include <msacm.h>

#include <cstddef>
#include <cstdint>

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(ACMSTREAMHEADER) == 84);
static_assert(offsetof(ACMSTREAMHEADER, pbSrc) == 12);
static_assert(offsetof(ACMSTREAMHEADER, cbDstLengthUsed) == 36);

inline MMRESULT acmFormatSuggest(HACMDRIVER driver, const WAVEFORMATEX* source, WAVEFORMATEX* destination,
                                 uint32_t destinationSize, uint32_t flags) {
    return ::acmFormatSuggest(driver, const_cast<WAVEFORMATEX*>(source), destination, DWORD(destinationSize),
                              DWORD(flags));
}
inline MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                              const WAVEFORMATEX* destination, WAVEFILTER* filter, uintptr_t callback,
                              uintptr_t instance, uint32_t flags) {
    return ::acmStreamOpen(stream, driver, const_cast<WAVEFORMATEX*>(source),
                           const_cast<WAVEFORMATEX*>(destination), filter, DWORD_PTR(callback),
                           DWORD_PTR(instance), DWORD(flags));
}
inline MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
    return ::acmStreamSize(stream, DWORD(input), reinterpret_cast<DWORD*>(output), DWORD(flags));
}
