// The codec manager's calls: format suggestion, and conversion streams from a
// compressed format to 16-bit PCM over the drivers of the registry.
//
// Streams live in a process-wide table and are reached only through their
// handle, a serial number that is never reused: a closed or invented handle
// is refused, never followed. A prepared header records its stream and the
// buffers it was prepared with in its driver-reserved words.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "acm/acm.h"
#include "codec_driver.h"
#include "fault_gate.h"

namespace {

using acm::CodecDriver;
using acm::CodecEntry;

struct Stream {
    std::mutex lock;  // one conversion at a time per stream
    std::unique_ptr<CodecDriver> driver;
    bool ended = false;  // the last conversion carried END
};

class StreamTable {
public:
    uintptr_t Add(std::shared_ptr<Stream> stream) {
        std::lock_guard<std::mutex> guard(lock_);
        uintptr_t handle = ++last_;
        streams_.emplace(handle, std::move(stream));
        acm::StreamOpened();
        return handle;
    }
    std::shared_ptr<Stream> Find(HACMSTREAM handle) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = streams_.find(reinterpret_cast<uintptr_t>(handle));
        return it == streams_.end() ? nullptr : it->second;
    }
    bool Remove(HACMSTREAM handle) {
        std::lock_guard<std::mutex> guard(lock_);
        if (streams_.erase(reinterpret_cast<uintptr_t>(handle)) != 1) return false;
        acm::StreamClosed();
        return true;
    }

private:
    std::mutex lock_;
    uintptr_t last_ = 0;
    std::map<uintptr_t, std::shared_ptr<Stream>> streams_;
};

StreamTable& Streams() {
    static StreamTable table;
    return table;
}

constexpr uint32_t kSuggestFlags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                   ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
constexpr uint32_t kOpenFlags = ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME;
constexpr uint32_t kConvertFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
// The 16 bytes of a PCM format without cbSize.
constexpr uint32_t kPcmFormatBytes = 16;
constexpr uint32_t kHeaderBytes = sizeof(ACMSTREAMHEADER);

// dwReservedDriver words of a prepared header.
enum PreparedWord {
    kPreparedStream,
    kPreparedSource,
    kPreparedSourceLength,
    kPreparedDestination,
    kPreparedDestinationLength
};

uint32_t Low32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The driver that decodes the source, with the format checked.
MMRESULT CheckSource(const WAVEFORMATEX* source, const CodecEntry** codec) {
    *codec = acm::FindCodec(source->wFormatTag);
    if (!*codec) return ACMERR_NOTPOSSIBLE;
    return (*codec)->check(*source);
}

// The one destination every driver produces: 16-bit PCM, the source's
// channels and rate. Conversions do not resample or remix.
bool IsDecodeFormat(const WAVEFORMATEX& source, const WAVEFORMATEX& d) {
    uint32_t align = 2u * source.nChannels;
    return d.wFormatTag == WAVE_FORMAT_PCM && d.wBitsPerSample == 16 && d.nChannels == source.nChannels &&
           d.nSamplesPerSec == source.nSamplesPerSec && d.nBlockAlign == align &&
           d.nAvgBytesPerSec == source.nSamplesPerSec * align;
}

bool PreparedFor(const ACMSTREAMHEADER& h, HACMSTREAM stream) {
    return (h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) &&
           h.dwReservedDriver[kPreparedStream] == uint32_t(reinterpret_cast<uintptr_t>(stream));
}

}  // namespace

extern "C" {

MMRESULT ACMAPI acmFormatSuggest(HACMDRIVER driver, const WAVEFORMATEX* source, WAVEFORMATEX* destination,
                                 uint32_t destinationSize, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::FormatSuggest, &injected)) return injected;
    // Drivers are reached by format tag only; there are no driver handles.
    if (driver) return MMSYSERR_INVALHANDLE;
    if (flags & ~kSuggestFlags) return MMSYSERR_INVALFLAG;
    if (!source || !destination || destinationSize < kPcmFormatBytes) return MMSYSERR_INVALPARAM;
    const CodecEntry* codec;
    if (MMRESULT r = CheckSource(source, &codec); r != MMSYSERR_NOERROR) return r;

    // Fields the caller fixed must be those of the one format we produce.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && destination->wBitsPerSample != 16)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && destination->nChannels != source->nChannels)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && destination->nSamplesPerSec != source->nSamplesPerSec)
        return ACMERR_NOTPOSSIBLE;

    uint16_t align = uint16_t(2 * source->nChannels);
    destination->wFormatTag = WAVE_FORMAT_PCM;
    destination->nChannels = source->nChannels;
    destination->nSamplesPerSec = source->nSamplesPerSec;
    destination->nAvgBytesPerSec = source->nSamplesPerSec * align;
    destination->nBlockAlign = align;
    destination->wBitsPerSample = 16;
    // cbSize only where the caller's buffer has room for it.
    if (destinationSize >= sizeof(WAVEFORMATEX)) destination->cbSize = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT ACMAPI acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* source,
                              const WAVEFORMATEX* destination, const AcmFilter* filter,
                              uintptr_t /*callback*/, uintptr_t /*instance*/, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::StreamOpen, &injected)) return injected;
    if (stream) *stream = nullptr;
    if (driver) return MMSYSERR_INVALHANDLE;
    if (flags & ~kOpenFlags) return MMSYSERR_INVALFLAG;
    if (!source || !destination) return MMSYSERR_INVALPARAM;
    if (!stream && !(flags & ACM_STREAMOPENF_QUERY)) return MMSYSERR_INVALPARAM;
    // Every conversion here completes before acmStreamConvert returns, and
    // no driver filters; the callback and instance therefore go unused.
    if (filter || (flags & ACM_STREAMOPENF_ASYNC)) return MMSYSERR_NOTSUPPORTED;
    const CodecEntry* codec;
    if (MMRESULT r = CheckSource(source, &codec); r != MMSYSERR_NOERROR) return r;
    if (!IsDecodeFormat(*source, *destination)) return ACMERR_NOTPOSSIBLE;
    if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;

    try {
        auto s = std::make_shared<Stream>();
        s->driver = codec->open(*source);
        if (!s->driver) return MMSYSERR_NOMEM;
        *stream = reinterpret_cast<HACMSTREAM>(Streams().Add(std::move(s)));
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT ACMAPI acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::StreamSize, &injected)) return injected;
    if (flags != ACM_STREAMSIZEF_SOURCE && flags != ACM_STREAMSIZEF_DESTINATION) return MMSYSERR_INVALFLAG;
    std::shared_ptr<Stream> s = Streams().Find(stream);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!output) return MMSYSERR_INVALPARAM;
    uint32_t answer = flags == ACM_STREAMSIZEF_SOURCE ? s->driver->DecodedBytesFor(input)
                                                      : s->driver->SourceBytesFor(input);
    // Not even one whole codec unit on the given side.
    if (answer == 0) return ACMERR_NOTPOSSIBLE;
    *output = answer;
    return MMSYSERR_NOERROR;
}

MMRESULT ACMAPI acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::PrepareHeader, &injected)) return injected;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    std::shared_ptr<Stream> s = Streams().Find(stream);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!header || header->cbStruct < kHeaderBytes) return MMSYSERR_INVALPARAM;
    // Preparing twice is harmless, and callers rely on it.
    if (PreparedFor(*header, stream)) return MMSYSERR_NOERROR;
    if (header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_INVALPARAM;
    if (!header->pbSrc || !header->pbDst) return MMSYSERR_INVALPARAM;
    // Less than one whole block cannot be converted; the caller may pad it.
    if (header->cbSrcLength < s->driver->MinimumSourceBytes()) return MMSYSERR_INVALPARAM;

    uint32_t* words = header->dwReservedDriver;
    words[kPreparedStream] = uint32_t(reinterpret_cast<uintptr_t>(stream));
    words[kPreparedSource] = Low32(header->pbSrc);
    words[kPreparedSourceLength] = header->cbSrcLength;
    words[kPreparedDestination] = Low32(header->pbDst);
    words[kPreparedDestinationLength] = header->cbDstLength;
    header->fdwStatus =
        (header->fdwStatus & ~ACMSTREAMHEADER_STATUSF_DONE) | ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT ACMAPI acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::Convert, &injected)) return injected;
    if (flags & ~kConvertFlags) return MMSYSERR_INVALFLAG;
    std::shared_ptr<Stream> s = Streams().Find(stream);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!header || header->cbStruct < kHeaderBytes) return MMSYSERR_INVALPARAM;
    if (!PreparedFor(*header, stream)) return ACMERR_UNPREPARED;
    // The buffers must be those prepared; their lengths may shrink, not grow.
    const uint32_t* words = header->dwReservedDriver;
    if (Low32(header->pbSrc) != words[kPreparedSource] ||
        Low32(header->pbDst) != words[kPreparedDestination] ||
        header->cbSrcLength > words[kPreparedSourceLength] ||
        header->cbDstLength > words[kPreparedDestinationLength])
        return MMSYSERR_INVALPARAM;

    std::lock_guard<std::mutex> guard(s->lock);
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    // END closed the previous run: nothing was pending to flush, and this
    // conversion starts from a fresh state as if it carried START.
    if ((flags & ACM_STREAMCONVERTF_START) || s->ended) {
        if (!s->driver->Reset()) return MMSYSERR_NOMEM;
    }
    s->ended = (flags & ACM_STREAMCONVERTF_END) != 0;
    // Drivers decode whole codec units only, with or without BLOCKALIGN: a
    // partial unit stays unconsumed and is reported so, never held back.
    acm::Conversion done =
        s->driver->Decode(header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength);
    header->cbSrcLengthUsed = done.consumed;
    header->cbDstLengthUsed = done.produced;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT ACMAPI acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::UnprepareHeader, &injected)) return injected;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (!Streams().Find(stream)) return MMSYSERR_INVALHANDLE;
    if (!header || header->cbStruct < kHeaderBytes) return MMSYSERR_INVALPARAM;
    if (!PreparedFor(*header, stream)) return ACMERR_UNPREPARED;
    std::memset(header->dwReservedDriver, 0, sizeof header->dwReservedDriver);
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT ACMAPI acmStreamClose(HACMSTREAM stream, uint32_t flags) {
    if (MMRESULT injected; acm::InjectedFailure(acm_fault::Call::StreamClose, &injected)) return injected;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    return Streams().Remove(stream) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

}  // extern "C"
