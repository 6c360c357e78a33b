// Loudness in the broadcast extension. The figures come from reading all of
// the audio, which takes long; the writers' hold is taken only for the read
// and write of the bext, not across the measurement, so that other writers
// (and, where locks bar other handles' reads, the measuring reader itself)
// are not held off for that long. What the hold guards is the bext: it is
// read under the same hold as it is written, so nothing another writer put
// in it is lost. The audio needs no hold, since no item write moves or
// rewrites the data chunk; a repair can, and the placement check finds it.
#include "corvex/broadcast_loudness.h"

#include <algorithm>
#include <new>
#include <optional>

#include "corvex/broadcast_wave.h"
#include "descriptive_chunks.h"
#include "little_endian.h"
#include "riff_items.h"

namespace {

using corvex::Body;

// bext field offsets: the version after the texts and time reference, the
// loudness fields after the 64-byte UMID.
constexpr std::size_t kVersionAt = 346;
constexpr std::size_t kLoudnessAt = 412;
constexpr std::size_t kLoudnessEnd = kLoudnessAt + sizeof(BroadcastLoudness);
constexpr uint16_t kLoudnessVersion = 2;

void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::optional<AudioPlacement> PlacementIn(const corvex::RiffLayout& layout) {
    for (const corvex::ChildChunk& child : layout.children) {
        if (child.id == corvex::kData) return AudioPlacement{child.bodyAt(), child.size};
    }
    return std::nullopt;
}

int32_t StoreLoudness(HANDLE file, const BroadcastLoudness& loudness, const AudioPlacement& measured) {
    corvex::RiffEditor editor(file);
    if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
    const std::optional<AudioPlacement> now = PlacementIn(editor.layout());
    if (!now || now->dataAt != measured.dataAt || now->dataSize != measured.dataSize) return kVfwAudioMoved;
    corvex::DescriptiveChunks chunks;
    if (const int32_t status = corvex::ReadDescriptiveChunks(file, editor.layout(), &chunks);
        status != kVfwOk) {
        return status;
    }
    // One too large to be read would be replaced by one without its fields.
    if (!chunks.bext && editor.layout().Last(corvex::kBextChunk) != nullptr) return kVfwTooLarge;

    Body body = chunks.bext.value_or(Body());
    // A body short of its fixed fields keeps its bytes and is completed.
    if (body.size() < corvex::kBextFixedBytes) body.resize(corvex::kBextFixedBytes, 0);
    const uint16_t version = host_libs::LoadU16(body.data() + kVersionAt);
    StoreU16(body.data() + kVersionAt, std::max(version, kLoudnessVersion));
    const int16_t fields[5] = {loudness.loudnessValue, loudness.loudnessRange, loudness.maxTruePeakLevel,
                               loudness.maxMomentaryLoudness, loudness.maxShortTermLoudness};
    for (std::size_t i = 0; i < 5; ++i) StoreU16(body.data() + kLoudnessAt + 2 * i, uint16_t(fields[i]));
    return corvex::WriteBextKeepingTimeCode(editor, chunks, body, kVersionAt, kLoudnessEnd);
}

}  // namespace

extern "C" int32_t vfwGetAudioPlacement(HANDLE file, AudioPlacement* placement) {
    if (placement == nullptr) return kVfwBadArgument;
    try {
        corvex::PositionKeeper keeper(file);
        if (!keeper.held()) return kVfwIoError;
        corvex::RiffLayout layout;
        if (const int32_t status = corvex::ReadRiffLayout(file, &layout); status != kVfwOk) return status;
        const std::optional<AudioPlacement> found = PlacementIn(layout);
        if (!found) return kVfwNotWave;
        *placement = *found;
        return kVfwOk;
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}

extern "C" int32_t vfwStoreLoudness(HANDLE file, const BroadcastLoudness* loudness,
                                    const AudioPlacement* measured) {
    if (loudness == nullptr || measured == nullptr) return kVfwBadArgument;
    try {
        return StoreLoudness(file, *loudness, *measured);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}
