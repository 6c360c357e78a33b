#include "wave/format_analysis.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "acm/acm.h"
#include "base/little_endian.h"
#include "wave/chunk_index.h"
#include "wave/compressed_format.h"
#include "wave/extensible_format.h"
#include "wave/format_header.h"
#include "wave/uncompressed_format.h"
#include "wave_import/results.h"

namespace wave_module {
namespace {

constexpr uint32_t kIdFmt = FourCC("fmt ");
constexpr uint32_t kIdData = FourCC("data");
constexpr uint32_t kIdFact = FourCC("fact");

// The frame count of the file's "fact" chunk; none when it has none, the
// count cannot be read (*failure then holding the error of a read that
// failed short of the end of the file), or the count is the 64-bit form's
// 0xFFFFFFFF with no "ds64" count for it to stand for.
std::optional<uint64_t> ReadFactFrames(const ChunkIndex& index, WindowsError* failure) {
    ChunkRecord fact;
    if (!index.Find(kIdFact, 0, &fact) || fact.size < 4) return std::nullopt;
    ChunkRecord count = fact;
    count.size = 4;
    uint8_t bytes[4];
    if (!index.ReadBody(count, bytes, failure)) return std::nullopt;
    constexpr uint32_t kCountInDs64 = 0xFFFFFFFFu;
    uint64_t frames = LoadU32(bytes);
    if (frames == kCountInDs64 && index.Ds64SampleCount() != 0) frames = index.Ds64SampleCount();
    if (frames == kCountInDs64) return std::nullopt;
    return frames;
}

// The format chunk's body (its first kSourceFormatCapacity bytes) into s,
// and the data chunk into *data with the bytes of it that the file holds.
ModuleResult ReadFormatAndData(const ChunkIndex& index, StoredFormat& s, ChunkRecord* data) {
    ChunkRecord fmt;
    if (!index.Find(kIdFmt, 0, &fmt)) return wave_import::resChunkMissing;
    // Only the first kSourceFormatCapacity bytes of a longer chunk are kept,
    // and fmtSize says how many are, so that no later read leaves them.
    s.fmtSize = uint32_t(std::min<uint64_t>(fmt.size, kSourceFormatCapacity));
    fmt.size = s.fmtSize;
    if (!index.ReadBody(fmt, s.sourceFormat)) return wave_import::resFileUnreadable;
    s.header = ReadFormat(s);

    if (!index.Find(kIdData, 0, data)) return wave_import::resChunkMissing;
    // A header written before the length was known (a stream to a pipe, a
    // recording stopped before its header was patched) or a file cut short
    // claims more bytes than the file holds: only those it holds are audio.
    // (A length the system cannot tell leaves the chunk as it says.)
    const std::optional<uint64_t> length = index.FileLength();
    s.dataBytes = !length                    ? data->size
                  : data->position < *length ? std::min(data->size, *length - data->position)
                                             : 0;
    s.statedDataBytes = data->size;
    return wave_import::resOk;
}

}  // namespace

DescribeOutcome AnalyseFormat(ByteSource& file, FormatDescription& description) {
    StoredFormat& s = description.stored;
    StreamDescription& audio = description.stream;
    SampleReport& report = description.report;
    ChunkIndex index;
    // A chunk that could not be read is not a missing one, and the last of
    // several may stand in what was not read.
    if (const WindowsError failure = index.Scan(file); failure.failed()) return failure;
    ChunkRecord data;
    if (const ModuleResult read = ReadFormatAndData(index, s, &data); !read.ok()) return read;
    const uint64_t present = s.dataBytes;

    WindowsError factFailure{ERROR_SUCCESS};
    const DataFacts facts{index, data.position, present, present < data.size,
                          ReadFactFrames(index, &factFailure)};
    if (factFailure.failed()) return factFailure;

    const FormatHeader& f = s.header;
    if (f.rate == 0) return wave_import::resZeroSampleRate;

    // A sample of 12 or 20 bits is stored left-justified in whole bytes (2 or
    // 3), and one of fewer than 8 bits in a byte: reading it as the narrower
    // width would misread every frame.
    audio.bytesPerSample = (f.bits + 7u) / 8u;
    report.rate = f.rate;

    // A frame of no bytes leaves nothing to count frames or size blocks by.
    const bool plain = f.tag == WAVE_FORMAT_PCM || f.tag == WAVE_FORMAT_IEEE_FLOAT;
    const bool uncompressed = plain || f.tag == WAVE_FORMAT_EXTENSIBLE;
    if ((uncompressed && f.channels == 0) || (plain && f.bits == 0)) {
        report.unconvertible = true;
        return wave_import::resUnsupportedFormat;
    }

    DescribeOutcome branch = wave_import::resOk;
    switch (f.tag) {
        case WAVE_FORMAT_PCM: branch = DescribePlain(f, present, audio, report, Stored::kInteger); break;
        case WAVE_FORMAT_IEEE_FLOAT: branch = DescribePlain(f, present, audio, report, Stored::kFloat); break;
        case WAVE_FORMAT_EXTENSIBLE: branch = DescribeExtensible(s, f, facts, audio, report); break;
        default:
            std::memcpy(s.codecFormat, s.sourceFormat, sizeof s.codecFormat);
            branch = DescribeCompressed(s, f, facts, audio, report);
            break;
    }
    if (!branch.ok()) return branch;

    audio.dataOffset = static_cast<int64_t>(data.position);
    return wave_import::resOk;
}

}  // namespace wave_module
