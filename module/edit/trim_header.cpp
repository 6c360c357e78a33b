/*
 * Lays out the header of a trimmed WAVE file and later fills in its sizes. WriteTrimHeader goes
 * first, on a new file, and leaves the file position at the first audio byte for the copy.
 * PatchTrimHeader runs after the copy with the bytes that were really written, so a copy cut short
 * still gets matching sizes. Both take every offset and the choice of form from the same plan.
 */
#include "edit/trim_header.h"

#include <cstdint>
#include <cstring>

#include "audio/wave_file_state.h"
#include "base/little_endian.h"
#include "edit/handle_io.h"
#include "edit/trim_plan.h"
#include "wave/chunk_index.h"

namespace wave_module {
namespace {

inline constexpr uint32_t kDs64RiffSizePosition = 20;

// The RIFF size, data size and sample count of a 64-bit form.
bool WriteDs64Sizes(HANDLE file, uint64_t riffSize, uint64_t dataSize, uint64_t samples) {
    // Covers 24 of the chunk's 28 body bytes; the last four, the empty table's length, stay 0 from
    // WriteTrimHeader.
    uint8_t fields[24];
    const uint64_t values[3] = {riffSize, dataSize, samples};
    for (int i = 0; i < 3; ++i) StoreU64(fields + 8 * i, values[i]);
    return SeekTo(file, kDs64RiffSizePosition) && WriteAll(file, fields, sizeof fields);
}

}  // namespace

bool WriteTrimHeader(HANDLE output, const WaveFileState& state, const TrimPlan& plan, uint8_t* header) {
    // The zeros also serve as the pad after an odd fmt body and as the filler's body.
    std::memset(header, 0, plan.dataStart);
    std::memcpy(header, plan.form64 ? "RF64" : "RIFF", 4);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, plan.form64 ? "ds64" : "JUNK", 4);
    StoreU32(header + 16, kDs64ChunkBytes - kChunkHeaderBytes);
    if (plan.form64) StoreU32(header + 4, kSizeInDs64);
    std::memcpy(header + plan.formatBodyOffset - 8, "fmt ", 4);
    StoreU32(header + plan.formatBodyOffset - 4, plan.formatSize);
    std::memcpy(header + plan.formatBodyOffset, state.Format().sourceFormat, plan.formatSize);
    std::memcpy(header + plan.fillerPosition, "JUNK", 4);
    StoreU32(header + plan.fillerPosition + 4, plan.fillerSize);
    std::memcpy(header + plan.dataSizePosition - 4, "data", 4);
    if (plan.form64) StoreU32(header + plan.dataSizePosition, kSizeInDs64);
    return WriteAll(output, header, plan.dataStart);
}

bool PatchTrimHeader(HANDLE output, const TrimPlan& plan, uint64_t copiedBytes) {
    bool ok = true;
    const uint64_t audioEnd = plan.dataStart + copiedBytes;
    uint32_t pad = 0;
    // With dataStart 8192 and 15 bytes copied, the audio ends at 8207: one pad byte goes there,
    // the data size is 15 and the RIFF size 8207 + 1 - 8 = 8200.
    if ((audioEnd & 1) != 0) {
        const uint8_t zero = 0;
        if (SeekTo(output, int64_t(audioEnd)) && WriteAll(output, &zero, 1)) {
            pad = 1;
        } else {
            ok = false;
        }
    }
    if (plan.form64) {
        if (!WriteDs64Sizes(output, audioEnd + pad - 8, copiedBytes, copiedBytes / plan.frameBytes))
            ok = false;
    } else {
        // Both sizes fit in 32 bits, since PlanTrim picked this form for the whole planned copy,
        // pad included.
        if (!WriteU32At(output, plan.dataSizePosition, uint32_t(copiedBytes))) ok = false;
        if (!WriteU32At(output, 4, uint32_t(audioEnd + pad - 8))) ok = false;
    }
    return ok;
}

}  // namespace wave_module
