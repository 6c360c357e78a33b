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

// A plan is made in four steps over one walk of the file: its form, its
// chunks, what follows the last of them, and the sizes and count after.
class Planner {
public:
    Planner(HANDLE file, const RepairOptions& options, RepairPlan& plan, Places& places)
        : file_(file), options_(options), plan_(plan), places_(places) {}

    int32_t Run() {
        plan_ = RepairPlan{};
        places_ = Places{};
        if (const int32_t status = ReadForm(); status != kVfwOk) return status;
        if (const int32_t status = WalkChunks(); status != kVfwOk) return status;
        if (!format_) return Refuse(plan_, RepairRefusal::kNoFormat);
        if (!dataFound_) return Refuse(plan_, RepairRefusal::kNoData);
        if (const int32_t status = PlanTail(); status != kVfwOk) return status;
        return PlanSizes();
    }

private:
    // The RIFF header, and an RF64 file's ds64.
    int32_t ReadForm() {
        if (const int32_t status = FileLength(file_, &plan_.fileLength); status != kVfwOk) return status;
        length_ = plan_.fileLength;
        if (length_ < kRiffHeaderBytes) return Refuse(plan_, RepairRefusal::kNotWave);
        uint8_t header[kRiffHeaderBytes];
        if (const int32_t status = ReadBytes(file_, 0, header, sizeof header); status != kVfwOk)
            return status;
        const ChunkId form = LoadU32(header);
        plan_.rf64 = form == kRf64 || form == kBw64;
        if ((form != kRiff && !plan_.rf64) || LoadU32(header + 8) != kWave)
            return Refuse(plan_, RepairRefusal::kNotWave);
        plan_.riffSizeBefore = LoadU32(header + 4);
        if (!plan_.rf64) return kVfwOk;
        uint8_t ds64[kChunkHeaderBytes + kDs64FixedBytes];
        if (length_ < kRiffHeaderBytes + sizeof ds64) return Refuse(plan_, RepairRefusal::kNotWave);
        if (const int32_t status = ReadBytes(file_, kRiffHeaderBytes, ds64, sizeof ds64); status != kVfwOk)
            return status;
        if (LoadU32(ds64) != kDs64 || LoadU32(ds64 + 4) < kDs64FixedBytes)
            return Refuse(plan_, RepairRefusal::kNotWave);
        if (plan_.riffSizeBefore == kSizeInDs64) plan_.riffSizeBefore = LoadU64(ds64 + 8);
        ds64DataSize_ = LoadU64(ds64 + 16);
        return kVfwOk;
    }

    // The walk goes by the chunks' own sizes to the end of the file, not to
    // where the RIFF size says the file ends: that size is what is mended.
    int32_t WalkChunks() {
        uint64_t at = kRiffHeaderBytes;
        while (at + kChunkHeaderBytes <= length_) {
            uint8_t chunk[kChunkHeaderBytes];
            if (const int32_t status = ReadBytes(file_, at, chunk, sizeof chunk); status != kVfwOk)
                return status;
            const ChunkId id = LoadU32(chunk);
            if (!IsPrintable(id)) break;
            const uint32_t size32 = LoadU32(chunk + 4);
            const bool isData = id == kData && !dataFound_;
            uint64_t size = size32;
            if (isData && plan_.rf64 && size32 == kSizeInDs64) size = ds64DataSize_;
            const uint64_t bodyAt = at + kChunkHeaderBytes;
            const uint64_t present = length_ - bodyAt;
            if (isData) {
                if (!format_) return Refuse(plan_, RepairRefusal::kNoFormat);
                if (TakeData(at, size)) return kVfwOk;
            } else if (size > present) {
                // A chunk cut short after the audio is someone else's
                // trailer (an ID3v1 tag reads as one); before it, the file
                // is damaged.
                if (!dataFound_) return Refuse(plan_, RepairRefusal::kChunkCutBefore);
                break;
            } else if (id == kFormatChunk && !format_) {
                if (const int32_t status = ReadFormat(bodyAt, size); status != kVfwOk) return status;
            } else if (id == kFact && places_.factAt == 0 && size >= 4) {
                uint8_t count[4];
                if (const int32_t status = ReadBytes(file_, bodyAt, count, 4); status != kVfwOk)
                    return status;
                plan_.hasFact = true;
                plan_.factBefore = LoadU32(count);
                places_.factAt = bodyAt;
            }
            at = bodyAt + size + (size & 1);
            end_ = at;
        }
        return kVfwOk;
    }

    // The data chunk at `at` of the size its header states; true where its
    // audio runs to the end of the file, which ends the walk.
    bool TakeData(uint64_t at, uint64_t size) {
        const uint64_t bodyAt = at + kChunkHeaderBytes;
        const uint64_t present = length_ - bodyAt;
        dataFound_ = true;
        plan_.dataAt = at;
        plan_.dataSizeBefore = size;
        places_.dataSizeAt = at + 4;
        // Streamed (a size never filled in, or one larger than any
        // recording), cut, or stopped before its size was written.
        plan_.dataRunsToEnd =
            size > present || (size == 0 && present > 0 && !LooksLikeChunk(file_, bodyAt, length_));
        if (!plan_.dataRunsToEnd) {
            plan_.dataSizeAfter = size;
            return false;
        }
        plan_.dataSizeAfter = present - present % format_->blockAlign;
        plan_.partialBytes = present - plan_.dataSizeAfter;
        end_ = bodyAt + plan_.dataSizeAfter + (plan_.dataSizeAfter & 1);
        return true;
    }

    int32_t ReadFormat(uint64_t bodyAt, uint64_t size) {
        uint8_t body[26] = {};
        if (size < 16) return Refuse(plan_, RepairRefusal::kNoFormat);
        const uint32_t stored = uint32_t(std::min<uint64_t>(size, sizeof body));
        if (const int32_t status = ReadBytes(file_, bodyAt, body, stored); status != kVfwOk) return status;
        FormatFields fields;
        fields.tag = LoadU16(body);
        fields.blockAlign = LoadU16(body + 12);
        if (stored >= 20) fields.samplesPerBlock = LoadU16(body + 18);
        if (fields.tag == 0xFFFE && stored >= 26) fields.tag = LoadU16(body + 24);
        if (fields.blockAlign == 0) return Refuse(plan_, RepairRefusal::kNoBlockAlign);
        // MPEG frames vary in length: their block align is a hint, and the
        // stream ends wherever its last frame does.
        if (fields.tag == kMpegTag || fields.tag == kMpegLayer3Tag) fields.blockAlign = 1;
        format_ = fields;
        return kVfwOk;
    }

    // The last chunk may end the file without its pad byte; it gets one.
    // Bytes after it are classified, or taken as audio where the caller
    // says so and the data chunk is the last.
    int32_t PlanTail() {
        const uint64_t kept = length_ - plan_.partialBytes;
        plan_.addPad = end_ == kept + 1;
        if (end_ >= kept) return kVfwOk;
        plan_.trailingAt = end_;
        plan_.trailingBytes = length_ - end_;
        if (const int32_t status = ClassifyTrailing(file_, end_, length_, &plan_.trailing); status != kVfwOk)
            return status;
        const uint64_t dataBodyAt = plan_.dataAt + kChunkHeaderBytes;
        const bool dataLast = dataBodyAt + plan_.dataSizeAfter + (plan_.dataSizeAfter & 1) == end_;
        if (!options_.tailIsAudio || !dataLast) return kVfwOk;
        const uint64_t present = length_ - dataBodyAt;
        plan_.dataSizeAfter = present - present % format_->blockAlign;
        plan_.partialBytes = present - plan_.dataSizeAfter;
        plan_.dataRunsToEnd = true;
        end_ = dataBodyAt + plan_.dataSizeAfter + (plan_.dataSizeAfter & 1);
        plan_.addPad = (plan_.dataSizeAfter & 1) != 0;
        plan_.trailingAt = plan_.trailingBytes = 0;
        plan_.trailing = TrailingKind::kNone;
        return kVfwOk;
    }

    int32_t PlanSizes() {
        plan_.riffSizeAfter = end_ - kChunkHeaderBytes;
        if (!plan_.rf64 && (plan_.riffSizeAfter > kLargestRiffSize || plan_.dataSizeAfter > kLargestRiffSize))
            return Refuse(plan_, RepairRefusal::kTooLargeForRiff);
        places_.framesKnown = FramesOf(*format_, plan_.dataSizeAfter, &places_.frames);
        plan_.factAfter = plan_.factBefore;
        if (!plan_.hasFact || !places_.framesKnown) return kVfwOk;
        // A last block a codec's stream only partly fills: any count within
        // it is the writer's to state.
        const uint64_t lastBlock = format_->tag == 0x0002 || format_->tag == 0x0011 || format_->tag == 0x0031
                                       ? format_->samplesPerBlock
                                       : 0;
        const bool withinLastBlock = lastBlock != 0 && plan_.factBefore <= places_.frames &&
                                     plan_.factBefore + lastBlock > places_.frames;
        if (withinLastBlock) {
            places_.frames = plan_.factBefore;
        } else {
            plan_.factAfter = std::min<uint64_t>(places_.frames, UINT32_MAX);
        }
        return kVfwOk;
    }

    HANDLE file_;
    const RepairOptions& options_;
    RepairPlan& plan_;
    Places& places_;
    uint64_t length_ = 0;
    uint64_t ds64DataSize_ = 0;
    std::optional<FormatFields> format_;
    bool dataFound_ = false;
    uint64_t end_ = kRiffHeaderBytes;  // the padded end of the last whole chunk
};

int32_t Plan(HANDLE file, const RepairOptions& options, RepairPlan& plan, Places& places) {
    return Planner(file, options, plan, places).Run();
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
