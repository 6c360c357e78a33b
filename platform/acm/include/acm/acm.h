// The audio codec manager: format suggestion and conversion streams from a
// compressed WAVE format to PCM, with the manager's own result numbering.
// Declarations written for this project.
#pragma once

#if defined(_WIN32)
// The real codec manager, through the toolchain's headers.
#include "acm/windows_acm.h"
#else

#include <cstddef>
#include <cstdint>

// The callee removes the arguments from the stack, as the Windows API does on 32-bit x86; a
// definition and a caller that disagree on this would corrupt the stack.
#define ACMAPI __attribute__((stdcall))

extern "C" {

using MMRESULT = uint32_t;

// Left incomplete, so callers can only pass pointers around, and a stream handle given where a
// driver handle is expected does not compile.
struct AcmDriver;
struct AcmStream;
struct AcmFilter;
using HACMDRIVER = AcmDriver*;
using HACMSTREAM = AcmStream*;

#pragma pack(push, 1)
// Packed because the 32-bit fields would otherwise round the size up to 20, while a codec's
// extension starts at byte 18, straight after cbSize.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;  // bytes of format-specific extension that follow
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

// One conversion's buffers and results. The caller fills cbStruct, the two pointers and their
// lengths before preparing it; the two Used fields are results of the conversion.
struct ACMSTREAMHEADER {
    uint32_t cbStruct;  // 84
    uint32_t fdwStatus;
    uintptr_t dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    // May end up below cbSrcLength: source bytes the conversion did not consume have to be offered
    // again with the next ones.
    uint32_t cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uintptr_t dwDstUser;
    uint32_t dwReservedDriver[10];
};
// Holds only with 4-byte pointers: eleven 4-byte fields and 40 reserved bytes make 84. A build
// with 8-byte pointers stops here.
static_assert(sizeof(ACMSTREAMHEADER) == 84);
static_assert(offsetof(ACMSTREAMHEADER, pbSrc) == 12);
static_assert(offsetof(ACMSTREAMHEADER, cbDstLengthUsed) == 36);

// Format tags with a driver here.
inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
// Names no codec by itself; the sub-format GUID in the extension tells how the samples are stored.
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Results.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
// Codec manager results start above the general MMSYSERR numbers, so one MMRESULT carries either
// kind without overlap: ACMERR_UNPREPARED is 514.
inline constexpr MMRESULT ACMERR_BASE = 512;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
inline constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
inline constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
inline constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

// acmFormatSuggest flags: which destination fields are fixed by the caller.
inline constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;

// acmStreamOpen flags.
inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr uint32_t ACM_STREAMOPENF_ASYNC = 0x2;
inline constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;

// acmStreamSize flags: what the given byte count is of.
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;

// acmStreamConvert flags.
inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x04;
// Starts from fresh codec state. Without it a conversion carries on from the one before, which is
// right only for the block that follows it.
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;

// ACMSTREAMHEADER.fdwStatus bits.
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// Fields named by flags are inputs and must be set in destination before the call; the others are
// filled in by the suggestion.
MMRESULT ACMAPI acmFormatSuggest(HACMDRIVER driver, const WAVEFORMATEX* source, WAVEFORMATEX* destination,
                                 uint32_t destinationSize, uint32_t flags);
// With ACM_STREAMOPENF_QUERY this only asks whether the conversion is possible and opens nothing,
// so there is no stream to close.
MMRESULT ACMAPI acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                              const WAVEFORMATEX* destination, const AcmFilter* filter, uintptr_t callback,
                              uintptr_t instance, uint32_t flags);
MMRESULT ACMAPI acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);
// A header is prepared before its first conversion and unprepared before its buffers are freed or
// the stream is closed.
MMRESULT ACMAPI acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT ACMAPI acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
// Expects the same buffers and lengths the header was prepared with, so changed lengths must be
// put back first.
MMRESULT ACMAPI acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT ACMAPI acmStreamClose(HACMSTREAM stream, uint32_t flags);

}  // extern "C"

#endif  // !_WIN32
