// Arbitrary format bytes and compressed bytes straight into the codec
// manager, as the module drives it and beyond: format suggestion, a stream,
// size queries both ways, and conversions of chosen lengths with chosen
// flags, every buffer exactly as large as the header says so that the
// sanitizers see any access past it.
//
// Input: a 16-bit little-endian length L, L bytes of format chunk body
// (WAVEFORMATEX and its extension), then the compressed bytes; the choices
// are taken from the end of the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "acm/acm.h"

namespace {

// Each format tag the drivers decode. Any other tag is replaced by one of
// these, picked by its low byte, so that inputs reach a driver instead of the
// manager's refusal.
constexpr uint16_t kTags[] = {WAVE_FORMAT_ADPCM,     WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_ALAW,
                              WAVE_FORMAT_MULAW,     WAVE_FORMAT_GSM610,    WAVE_FORMAT_MPEG,
                              WAVE_FORMAT_MPEGLAYER3};
constexpr uint32_t kFormatHeader = 18;
constexpr uint32_t kMaxFormat = 1024;  // what the module keeps of a fmt chunk
constexpr uint32_t kMaxBuffer = 1u << 20;

// A breach of the manager's contract is a finding even where no memory is
// touched out of bounds: the module sizes later reads by these counts.
void Require(bool condition) {
    if (!condition) std::abort();
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// One conversion of the next source bytes into a fresh destination.
void Convert(HACMSTREAM stream, FuzzedDataProvider& in, const std::vector<uint8_t>& data, size_t& offset,
             uint32_t frameBytes, uint32_t suggestedSource, uint32_t suggestedDecoded) {
    const size_t left = data.size() - offset;
    uint32_t sourceLength = suggestedSource != 0 && in.ConsumeBool()
                                ? suggestedSource
                                : in.ConsumeIntegralInRange<uint32_t>(1, kMaxBuffer);
    if (sourceLength > left) sourceLength = uint32_t(left);
    if (sourceLength == 0) return;
    uint32_t capacity = suggestedDecoded != 0 && in.ConsumeBool()
                            ? suggestedDecoded
                            : in.ConsumeIntegralInRange<uint32_t>(1, kMaxBuffer);
    if (capacity > kMaxBuffer) capacity = kMaxBuffer;

    std::vector<uint8_t> source(data.begin() + offset, data.begin() + offset + sourceLength);
    auto* destination = static_cast<uint8_t*>(std::malloc(capacity));
    if (destination == nullptr) return;

    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source.data();
    header.cbSrcLength = sourceLength;
    header.pbDst = destination;
    header.cbDstLength = capacity;
    if (acmStreamPrepareHeader(stream, &header, 0) == MMSYSERR_NOERROR) {
        uint32_t flags = 0;
        if (in.ConsumeBool()) flags |= ACM_STREAMCONVERTF_BLOCKALIGN;
        if (in.ConsumeBool()) flags |= ACM_STREAMCONVERTF_START;
        if (in.ConsumeBool()) flags |= ACM_STREAMCONVERTF_END;
        if (acmStreamConvert(stream, &header, flags) == MMSYSERR_NOERROR) {
            Require(header.cbSrcLengthUsed <= sourceLength);
            Require(header.cbDstLengthUsed <= capacity);
            Require(header.cbDstLengthUsed % frameBytes == 0);
            offset += header.cbSrcLengthUsed;
        }
        Require(acmStreamUnprepareHeader(stream, &header, 0) == MMSYSERR_NOERROR);
    }
    // Bytes the codec would not take are skipped, so every round moves on.
    if (header.cbSrcLengthUsed == 0) offset += in.ConsumeIntegralInRange<uint32_t>(1, sourceLength);
    std::free(destination);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    const size_t declared = size_t(bytes[0]) | (size_t(bytes[1]) << 8);
    const size_t formatLength = std::min({declared, size - 2, size_t(kMaxFormat)});
    std::vector<uint8_t> body(bytes + 2, bytes + 2 + formatLength);
    if (body.size() < kFormatHeader) body.resize(kFormatHeader, 0);
    FuzzedDataProvider in(bytes + 2 + formatLength, size - 2 - formatLength);

    // The extension is exactly as long as cbSize says: the manager may read
    // all of it and no byte more.
    uint16_t tag = U16(body, 0);
    if (std::find(std::begin(kTags), std::end(kTags), tag) == std::end(kTags))
        tag = kTags[body[0] % std::size(kTags)];
    const uint32_t extension = std::min<uint32_t>(U16(body, 16), uint32_t(body.size()) - kFormatHeader);
    body.resize(kFormatHeader + extension);
    body[0] = uint8_t(tag);
    body[1] = uint8_t(tag >> 8);
    body[16] = uint8_t(extension);
    body[17] = uint8_t(extension >> 8);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(body.data());

    WAVEFORMATEX decoded{};
    decoded.wFormatTag = WAVE_FORMAT_PCM;
    decoded.wBitsPerSample = 16;
    if (acmFormatSuggest(nullptr, format, &decoded, 16,
                         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE) !=
        MMSYSERR_NOERROR) {
        return 0;
    }
    Require(decoded.wFormatTag == WAVE_FORMAT_PCM && decoded.wBitsPerSample == 16);
    const uint32_t frameBytes = 2u * decoded.nChannels;
    Require(frameBytes != 0);

    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, format, &decoded, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
        MMSYSERR_NOERROR) {
        return 0;
    }
    // As get-info sizes its blocks: one codec block where the format names
    // one, else the compressed bytes for a PCM target.
    uint32_t suggestedSource = 0;
    uint32_t suggestedDecoded = 0;
    const uint32_t target = in.ConsumeIntegralInRange<uint32_t>(1, 0x200000);
    if (acmStreamSize(stream, target, &suggestedSource, ACM_STREAMSIZEF_DESTINATION) == MMSYSERR_NOERROR) {
        Require(suggestedSource != 0);
        if (acmStreamSize(stream, suggestedSource, &suggestedDecoded, ACM_STREAMSIZEF_SOURCE) ==
            MMSYSERR_NOERROR) {
            Require(suggestedDecoded != 0);
        }
    }

    const std::vector<uint8_t> data =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxBuffer));
    size_t offset = 0;
    for (int round = 0; round < 64 && offset < data.size(); ++round) {
        Convert(stream, in, data, offset, frameBytes, suggestedSource, suggestedDecoded);
    }
    Require(acmStreamClose(stream, 0) == MMSYSERR_NOERROR);
    return 0;
}
