#include "corvex/riff_repair.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "corvex/time_code.h"
#include "little_endian.h"
#include "riff_items.h"

namespace corvex {
namespace {

using host_libs::LoadU16;
using host_libs::LoadU32;
using host_libs::LoadU64;
using host_libs::StoreU32;
using host_libs::StoreU64;

constexpr ChunkId kFact = MakeChunkId("fact");
// ds64 body: RIFF size, data size, sample count, each 64-bit, at these offsets.
constexpr uint64_t kDs64RiffAt = kRiffHeaderBytes + kChunkHeaderBytes;
constexpr uint64_t kDs64DataAt = kDs64RiffAt + 8;
constexpr uint64_t kDs64SamplesAt = kDs64RiffAt + 16;
constexpr uint64_t kId3v1Bytes = 128;
constexpr uint16_t kMpegTag = 0x0050;
constexpr uint16_t kMpegLayer3Tag = 0x0055;

// The format fields a repair needs: the block to round to and, for codecs of
// fixed blocks, the frames each block holds.
struct FormatFields {
    uint16_t tag = 0;
    uint16_t blockAlign = 0;
    uint16_t samplesPerBlock = 0;
};

// Where the fields a repair rewrites stand in the file.
struct Places {
    uint64_t dataSizeAt = 0;
    uint64_t factAt = 0;
    uint64_t frames = 0;
    bool framesKnown = false;
};

bool IsPrintable(ChunkId id) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint8_t c = uint8_t(id >> shift);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Frames the data holds, where the format says: every frame for PCM and its
// kin, whole blocks times their frames for the codecs of fixed blocks.
bool FramesOf(const FormatFields& format, uint64_t dataBytes, uint64_t* frames) {
    switch (format.tag) {
        case 0x0001:  // PCM
        case 0x0003:  // IEEE float
        case 0x0006:  // A-law
        case 0x0007:  // mu-law
            *frames = dataBytes / format.blockAlign;
            return true;
        case 0x0002:  // MS ADPCM
        case 0x0011:  // IMA ADPCM
        case 0x0031:  // GSM 6.10
            if (format.samplesPerBlock == 0) return false;
            *frames = dataBytes / format.blockAlign * format.samplesPerBlock;
            return true;
    }
    return false;
}

int32_t FileLength(HANDLE file, uint64_t* length) {
    LARGE_INTEGER none{};
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file, none, &end, FILE_END)) return kVfwIoError;
    *length = uint64_t(end.QuadPart);
    return kVfwOk;
}

int32_t WriteAt(HANDLE file, uint64_t position, const void* source, uint32_t count) {
    LARGE_INTEGER target{};
    target.QuadPart = int64_t(position);
    if (!SetFilePointerEx(file, target, nullptr, FILE_BEGIN)) return kVfwIoError;
    DWORD written = 0;
    if (!WriteFile(file, source, count, &written, nullptr)) {
        return GetLastError() == ERROR_ACCESS_DENIED ? kVfwReadOnly : kVfwIoError;
    }
    return written == count ? kVfwOk : kVfwIoError;
}

int32_t WriteU32(HANDLE file, uint64_t position, uint64_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, uint32_t(value));
    return WriteAt(file, position, bytes, 4);
}

int32_t WriteU64(HANDLE file, uint64_t position, uint64_t value) {
    uint8_t bytes[8];
    StoreU64(bytes, value);
    return WriteAt(file, position, bytes, 8);
}

// What the bytes from position to the end of the file are.
int32_t ClassifyTrailing(HANDLE file, uint64_t position, uint64_t length, TrailingKind* kind) {
    const uint64_t count = length - position;
    uint8_t head[3] = {};
    if (count >= 3) {
        if (const int32_t status = ReadBytes(file, position, head, 3); status != kVfwOk) return status;
        if (count == kId3v1Bytes && std::memcmp(head, "TAG", 3) == 0) {
            *kind = TrailingKind::kId3v1;
            return kVfwOk;
        }
    }
    std::vector<uint8_t> block(std::size_t(std::min<uint64_t>(count, 65536)));
    for (uint64_t at = position; at < length; at += block.size()) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(block.size(), length - at));
        if (const int32_t status = ReadBytes(file, at, block.data(), piece); status != kVfwOk) return status;
        for (uint32_t i = 0; i < piece; ++i) {
            if (block[i] != 0) {
                *kind = TrailingKind::kOther;
                return kVfwOk;
            }
        }
    }
    *kind = TrailingKind::kZeros;
    return kVfwOk;
}

// True when the 8 bytes at position read as a chunk header whose body fits
// the file: how a data chunk of size 0 that is really empty differs from
// one whose audio follows it (a recorder stopped before writing its size).
bool LooksLikeChunk(HANDLE file, uint64_t position, uint64_t length) {
    uint8_t header[kChunkHeaderBytes];
    if (position + kChunkHeaderBytes > length || ReadBytes(file, position, header, sizeof header) != kVfwOk)
        return false;
    return IsPrintable(LoadU32(header)) && position + kChunkHeaderBytes + LoadU32(header + 4) <= length;
}

int32_t Refuse(RepairPlan& plan, RepairRefusal refusal) {
    plan.refusal = refusal;
    return kVfwNotWave;
}

int32_t Plan(HANDLE file, const RepairOptions& options, RepairPlan& plan, Places& places) {
    plan = RepairPlan{};
    places = Places{};
    if (const int32_t status = FileLength(file, &plan.fileLength); status != kVfwOk) return status;
    const uint64_t length = plan.fileLength;
    if (length < kRiffHeaderBytes) return Refuse(plan, RepairRefusal::kNotWave);
    uint8_t header[kRiffHeaderBytes];
    if (const int32_t status = ReadBytes(file, 0, header, sizeof header); status != kVfwOk) return status;
    const ChunkId form = LoadU32(header);
    plan.rf64 = form == kRf64 || form == kBw64;
    if ((form != kRiff && !plan.rf64) || LoadU32(header + 8) != kWave)
        return Refuse(plan, RepairRefusal::kNotWave);
    plan.riffSizeBefore = LoadU32(header + 4);
    uint64_t ds64DataSize = 0;
    if (plan.rf64) {
        uint8_t ds64[kChunkHeaderBytes + kDs64FixedBytes];
        if (length < kRiffHeaderBytes + sizeof ds64) return Refuse(plan, RepairRefusal::kNotWave);
        if (const int32_t status = ReadBytes(file, kRiffHeaderBytes, ds64, sizeof ds64); status != kVfwOk)
            return status;
        if (LoadU32(ds64) != kDs64 || LoadU32(ds64 + 4) < kDs64FixedBytes)
            return Refuse(plan, RepairRefusal::kNotWave);
        if (plan.riffSizeBefore == kSizeInDs64) plan.riffSizeBefore = LoadU64(ds64 + 8);
        ds64DataSize = LoadU64(ds64 + 16);
    }

    // The walk goes by the chunks' own sizes to the end of the file, not to
    // where the RIFF size says the file ends: that size is what is mended.
    std::optional<FormatFields> format;
    bool dataFound = false;
    uint64_t at = kRiffHeaderBytes;
    uint64_t end = kRiffHeaderBytes;  // the padded end of the last whole chunk
    while (at + kChunkHeaderBytes <= length) {
        uint8_t chunk[kChunkHeaderBytes];
        if (const int32_t status = ReadBytes(file, at, chunk, sizeof chunk); status != kVfwOk) return status;
        const ChunkId id = LoadU32(chunk);
        if (!IsPrintable(id)) break;
        const uint32_t size32 = LoadU32(chunk + 4);
        const bool isData = id == kData && !dataFound;
        uint64_t size = size32;
        if (isData && plan.rf64 && size32 == kSizeInDs64) size = ds64DataSize;
        const uint64_t bodyAt = at + kChunkHeaderBytes;
        const uint64_t present = length - bodyAt;
        if (isData) {
            if (!format) return Refuse(plan, RepairRefusal::kNoFormat);
            dataFound = true;
            plan.dataAt = at;
            plan.dataSizeBefore = size;
            places.dataSizeAt = at + 4;
            // Streamed (a size never filled in, or one larger than any
            // recording), cut, or stopped before its size was written.
            plan.dataRunsToEnd =
                size > present || (size == 0 && present > 0 && !LooksLikeChunk(file, bodyAt, length));
            if (plan.dataRunsToEnd) {
                plan.dataSizeAfter = present - present % format->blockAlign;
                plan.partialBytes = present - plan.dataSizeAfter;
                end = bodyAt + plan.dataSizeAfter + (plan.dataSizeAfter & 1);
                at = length;
                break;
            }
            plan.dataSizeAfter = size;
        } else if (size > present) {
            // A chunk cut short after the audio is someone else's trailer
            // (an ID3v1 tag reads as one); before it, the file is damaged.
            if (!dataFound) return Refuse(plan, RepairRefusal::kChunkCutBefore);
            break;
        } else if (id == kFormatChunk && !format) {
            uint8_t body[26] = {};
            if (size < 16) return Refuse(plan, RepairRefusal::kNoFormat);
            const uint32_t stored = uint32_t(std::min<uint64_t>(size, sizeof body));
            if (const int32_t status = ReadBytes(file, bodyAt, body, stored); status != kVfwOk) return status;
            FormatFields fields;
            fields.tag = LoadU16(body);
            fields.blockAlign = LoadU16(body + 12);
            if (stored >= 20) fields.samplesPerBlock = LoadU16(body + 18);
            if (fields.tag == 0xFFFE && stored >= 26) fields.tag = LoadU16(body + 24);
            if (fields.blockAlign == 0) return Refuse(plan, RepairRefusal::kNoBlockAlign);
            // MPEG frames vary in length: their block align is a hint, and
            // the stream ends wherever its last frame does.
            if (fields.tag == kMpegTag || fields.tag == kMpegLayer3Tag) fields.blockAlign = 1;
            format = fields;
        } else if (id == kFact && places.factAt == 0 && size >= 4) {
            uint8_t count[4];
            if (const int32_t status = ReadBytes(file, bodyAt, count, 4); status != kVfwOk) return status;
            plan.hasFact = true;
            plan.factBefore = LoadU32(count);
            places.factAt = bodyAt;
        }
        at = bodyAt + size + (size & 1);
        end = at;
    }
    if (!format) return Refuse(plan, RepairRefusal::kNoFormat);
    if (!dataFound) return Refuse(plan, RepairRefusal::kNoData);

    // The last chunk may end the file without its pad byte; it gets one.
    const uint64_t kept = length - plan.partialBytes;
    plan.addPad = end == kept + 1;
    if (end < kept) {
        plan.trailingAt = end;
        plan.trailingBytes = length - end;
        if (const int32_t status = ClassifyTrailing(file, end, length, &plan.trailing); status != kVfwOk)
            return status;
        const uint64_t dataBodyAt = plan.dataAt + kChunkHeaderBytes;
        const bool dataLast = dataBodyAt + plan.dataSizeAfter + (plan.dataSizeAfter & 1) == end;
        if (options.tailIsAudio && dataLast) {
            const uint64_t present = length - dataBodyAt;
            plan.dataSizeAfter = present - present % format->blockAlign;
            plan.partialBytes = present - plan.dataSizeAfter;
            plan.dataRunsToEnd = true;
            end = dataBodyAt + plan.dataSizeAfter + (plan.dataSizeAfter & 1);
            plan.addPad = (plan.dataSizeAfter & 1) != 0;
            plan.trailingAt = plan.trailingBytes = 0;
            plan.trailing = TrailingKind::kNone;
        }
    }
    plan.riffSizeAfter = end - kChunkHeaderBytes;
    if (!plan.rf64 && (plan.riffSizeAfter > kLargestRiffSize || plan.dataSizeAfter > kLargestRiffSize))
        return Refuse(plan, RepairRefusal::kTooLargeForRiff);
    places.framesKnown = FramesOf(*format, plan.dataSizeAfter, &places.frames);
    plan.factAfter = plan.factBefore;
    if (plan.hasFact && places.framesKnown) {
        // A last block a codec's stream only partly fills: any count within
        // it is the writer's to state.
        const uint64_t lastBlock = format->tag == 0x0002 || format->tag == 0x0011 || format->tag == 0x0031
                                       ? format->samplesPerBlock
                                       : 0;
        const bool withinLastBlock =
            lastBlock != 0 && plan.factBefore <= places.frames && plan.factBefore + lastBlock > places.frames;
        if (withinLastBlock) {
            places.frames = plan.factBefore;
        } else {
            plan.factAfter = std::min<uint64_t>(places.frames, UINT32_MAX);
        }
    }
    return kVfwOk;
}

}  // namespace

int32_t PlanRiffRepair(HANDLE file, const RepairOptions& options, RepairPlan* plan) {
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    Places places;
    return Plan(file, options, *plan, places);
}

int32_t RepairRiffSizes(HANDLE file, const RepairOptions& options, RepairPlan* out) {
    PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    OVERLAPPED lockAt{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWriterLockBytes, 0, &lockAt)) {
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED: return kVfwReadOnly;
            case ERROR_LOCK_VIOLATION: return kVfwBusy;
            default: return kVfwIoError;
        }
    }
    struct Unlock {
        HANDLE file;
        ~Unlock() {
            OVERLAPPED at{};
            UnlockFileEx(file, 0, kWriterLockBytes, 0, &at);
        }
    } unlock{file};

    RepairPlan& plan = *out;
    Places places;
    if (const int32_t status = Plan(file, options, plan, places); status != kVfwOk) return status;
    if (!plan.Changes()) return kVfwOk;

    // A part of a frame no reader decodes goes first: until the sizes are
    // written the file is the stream it was, one partial frame shorter.
    if (plan.partialBytes != 0) {
        LARGE_INTEGER cut{};
        cut.QuadPart = int64_t(plan.fileLength - plan.partialBytes);
        if (!SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
            return GetLastError() == ERROR_ACCESS_DENIED ? kVfwReadOnly : kVfwIoError;
        }
    }
    int32_t status = kVfwOk;
    if (plan.rf64) {
        status = WriteU64(file, kDs64DataAt, plan.dataSizeAfter);
        if (status == kVfwOk) status = WriteU32(file, places.dataSizeAt, kSizeInDs64);
    } else {
        status = WriteU32(file, places.dataSizeAt, plan.dataSizeAfter);
    }
    if (status == kVfwOk && plan.addPad) {
        // The last chunk's pad byte ends the file.
        const uint8_t pad = 0;
        status = WriteAt(file, plan.riffSizeAfter + kChunkHeaderBytes - 1, &pad, 1);
    }
    if (status == kVfwOk && plan.factAfter != plan.factBefore)
        status = WriteU32(file, places.factAt, plan.factAfter);
    if (status == kVfwOk && plan.rf64 && places.framesKnown)
        status = WriteU64(file, kDs64SamplesAt, places.frames);
    if (status == kVfwOk && plan.rf64) {
        status = WriteU64(file, kDs64RiffAt, plan.riffSizeAfter);
        if (status == kVfwOk) status = WriteU32(file, 4, kSizeInDs64);
    } else if (status == kVfwOk) {
        status = WriteU32(file, 4, plan.riffSizeAfter);
    }
    return status;
}

std::string RepairRefusalText(RepairRefusal refusal) {
    switch (refusal) {
        case RepairRefusal::kNone: return "";
        case RepairRefusal::kNotWave: return "it is not a RIFF, RF64 or BW64 WAVE file";
        case RepairRefusal::kNoFormat: return "it has no whole format chunk before its audio";
        case RepairRefusal::kNoBlockAlign:
            return "its format chunk states a block align of 0, so whole frames cannot be counted";
        case RepairRefusal::kNoData: return "it has no data chunk";
        case RepairRefusal::kChunkCutBefore:
            return "a chunk before the audio runs past the end of the file, so the audio cannot be found";
        case RepairRefusal::kTooLargeForRiff:
            return "its audio is larger than a RIFF header can count (4 GiB); it needs an RF64 header, "
                   "which would move the audio";
    }
    return "";
}

}  // namespace corvex
