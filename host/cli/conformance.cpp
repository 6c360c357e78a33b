/*
 * Checks a WAVE file against the rules of its format and collects what is wrong as findings.
 * CheckConformance walks the chunks, then hands that walk to one function per topic, together with
 * a Checker that appends to the result; the functions read chunk bodies from the path as they need
 * them. Padding and sizes come first, because a fault there can explain why the walk found no
 * format or data chunk, and the remaining checks run only when both were found. A descriptive
 * chunk that is absent or cannot be read yields no finding.
 */
#include "conformance.h"

#include <expat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>

#include "audio_checksum.h"
#include "corvex/broadcast_wave.h"
#include "little_endian.h"
#include "riff_walk.h"
#include "size_repair.h"

namespace wavhost {
namespace {

// The descriptive chunks are read whole up to this size; a larger one is
// checked in its first bytes only.
constexpr uint64_t kMetadataLimit = uint64_t(16) << 20;
constexpr uint64_t kStreamPlaceholder = 0xFFFFFFFFu;

// Bext fields by offset in its body.
constexpr std::size_t kBextDateAt = 320;
constexpr std::size_t kBextTimeAt = 330;
constexpr std::size_t kBextVersionAt = 346;
// 64 bytes, up to the loudness fields at 412.
constexpr std::size_t kBextUmidAt = 348;
// Five 16-bit values, 10 bytes, up to the reserved area at 422.
constexpr std::size_t kBextLoudnessAt = 412;
constexpr std::size_t kBextReservedAt = 422;
constexpr int16_t kLoudnessUnknown = 0x7FFF;
// Hundredths: loudness, range and levels outside +-99.99 are no measurement.
constexpr int kLoudnessLimit = 9999;

// The readers each finding was measured with: ffprobe/ffmpeg, sox and
// libsndfile (sndfile-info), on the fixtures of the check tests.
const std::vector<std::string> kSox = {"sox"};
const std::vector<std::string> kFfmpegSox = {"ffmpeg", "sox"};
const std::vector<std::string> kSndfile = {"libsndfile"};
const std::vector<std::string> kSoxSndfile = {"sox", "libsndfile"};
const std::vector<std::string> kAllPeers = {"ffmpeg", "sox", "libsndfile"};

// Handed by reference to the checks. It holds only references itself, so the path and the
// Conformance must outlive it. Findings keep the order in which they are added, and an empty peers
// list means that the finding names no reader.
struct Checker {
    const std::string& path;
    Conformance& out;

    void Add(Severity severity, const char* code, std::string message, std::vector<std::string> peers = {},
             bool repairable = false) {
        out.findings.push_back({severity, code, std::move(message), std::move(peers), repairable});
    }
};

// Looks only at the direct children of each top-level form and takes the first match. The id must
// have all four characters, so "cue " and "fmt " keep their space. The result points into riff and
// holds only while riff lives unchanged.
const RiffChunk* FirstChild(const RiffFile& riff, const char* id) {
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            if (chunk.id == id) return &chunk;
        }
    }
    return nullptr;
}

std::vector<const RiffChunk*> Children(const RiffFile& riff, const char* id) {
    std::vector<const RiffChunk*> found;
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            if (chunk.id == id) found.push_back(&chunk);
        }
    }
    return found;
}

bool IsPrintableId(const uint8_t* p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// An odd chunk whose next chunk starts right after its body, where the pad
// byte should be: readers that skip the pad lose every chunk after it.
void CheckPadBytes(Checker& c, const RiffFile& riff) {
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            // An even size needs no pad byte, and the end of a truncated chunk cannot be
            // inspected.
            if ((chunk.bodySize & 1) == 0 || chunk.truncated) continue;
            const uint64_t bodyEnd = chunk.offset + 8 + chunk.bodySize;
            const bool endsFile = bodyEnd == riff.fileSize;
            bool unpadded = endsFile;
            if (!endsFile && bodyEnd + 5 <= riff.fileSize) {
                // A made-up chunk lets ReadChunkBody read at any place: a body starts 8 bytes
                // after its chunk's offset, so an offset of bodyEnd - 8 starts the read at
                // bodyEnd. For a chunk at 100 with 7 bytes, bodyEnd is 115 and the probe sits at
                // 107.
                RiffChunk probe;
                probe.offset = bodyEnd - 8;
                probe.bodySize = 5;
                const auto next = ReadChunkBody(c.path, probe, 5);
                // Bytes 0 to 3 reading as an id suggest that the next chunk starts where the pad
                // belongs; bytes 1 to 4 reading as one suggest a pad before it. Only the first
                // without the second counts as unpadded: "LIST" followed by a size byte of 0x1A is
                // reported, a 0 followed by "LIST" is not.
                unpadded = next && IsPrintableId(next->data()) && !IsPrintableId(next->data() + 1);
            }
            if (!unpadded) continue;
            const std::string where = "the chunk '" + chunk.id + "' at byte " + std::to_string(chunk.offset) +
                                      " has an odd size (" + std::to_string(chunk.bodySize) +
                                      ") and no pad byte after it";
            if (endsFile) {
                // Nothing follows that could be misread, hence only a warning.
                c.Add(Severity::kWarning, "missing-pad-byte", where + "; it ends the file", {}, true);
            } else {
                c.Add(Severity::kError, "missing-pad-byte",
                      where + ": readers that skip the pad byte misread every chunk after it", kAllPeers);
            }
        }
    }
}

// The sizes against what the file holds, by the walk of the repair, which
// goes by the chunks themselves where the RIFF size is wrong.
void CheckSizes(Checker& c, const RiffFile& riff) {
    std::string error;
    const auto plan = PlanSizeRepair(c.path, corvex::RepairOptions{}, &error);
    // The findings below are worked out from the plan, so a file that cannot be planned for, or
    // that the repair refuses, gets no size findings at all.
    if (!plan || plan->refusal != corvex::RepairRefusal::kNone) return;
    const bool mends = plan->Changes();
    if (plan->dataSizeBefore != plan->dataSizeAfter) {
        const uint64_t stated = plan->dataSizeBefore;
        // Adding partialBytes gives all the audio bytes held, not just the whole frames. If 1002
        // bytes are stated and the plan has 1000 and 2 left over, stated equals held and neither
        // branch below reports it; the partial frame check further down does. A nonzero size below
        // held is not reported here either.
        const uint64_t held = plan->dataSizeAfter + plan->partialBytes;
        if (stated == 0) {
            c.Add(Severity::kError, "data-size-zero",
                  "the data chunk states 0 bytes, but " + std::to_string(held) +
                      " bytes of audio follow it, as a writer to a pipe or a recording stopped before "
                      "it wrote its sizes leaves",
                  plan->rf64 ? kAllPeers : kSoxSndfile, mends);
        } else if (stated > held) {
            // Only the wording depends on this: a size from 0x7FFF0000 up is called a placeholder,
            // a smaller one, such as 4000 stated with 1000 held, a cut file.
            const std::string why = stated == kStreamPlaceholder || stated >= 0x7FFF0000u
                                        ? "a placeholder of a writer to a pipe"
                                        : "the file is cut short";
            c.Add(Severity::kError, "data-size-past-end",
                  "the data chunk states " + std::to_string(stated) + " bytes, the file holds " +
                      std::to_string(held) + " of them (" + why + ")",
                  kSox, mends);
        }
    }
    // A RIFF size that counts the data chunk as its size states is the data
    // size's fault alone, and one finding.
    const uint64_t statedDataEnd = plan->dataAt + 8 + plan->dataSizeBefore + (plan->dataSizeBefore & 1);
    // With the data chunk at 36 stating 1000 bytes, the stated end is 36 + 8 + 1000 = 1044. A RIFF
    // size of 1036 plus its own 8 header bytes reaches the same 1044, so only the data size is
    // reported. An odd data size moves the end on by one for the pad byte.
    const bool followsData = plan->dataRunsToEnd && plan->riffSizeBefore + 8 == statedDataEnd;
    if (plan->riffSizeBefore != plan->riffSizeAfter && !followsData) {
        const uint64_t stated = plan->riffSizeBefore;
        const char* why = stated == 0 || stated == kStreamPlaceholder
                              ? " (a placeholder of a writer to a pipe)"
                          : stated > plan->riffSizeAfter ? " (streamed or cut short)"
                                                         : " (grown: chunks added without counting them)";
        c.Add(Severity::kWarning, "riff-size",
              "the " + riff.container + " size states " + std::to_string(stated) +
                  " bytes, its chunks hold " + std::to_string(plan->riffSizeAfter) + why,
              {}, mends);
    }
    const RiffChunk* data = FirstChild(riff, "data");
    // Where dataRunsToEnd is set, the length comes from the plan, because the stated size may be a
    // placeholder or reach past the end of the file.
    const uint64_t dataBytes = plan->dataRunsToEnd ? plan->dataSizeAfter + plan->partialBytes
                                                   : (data != nullptr ? data->bodySize : 0);
    const auto format = ReadWaveFormat(c.path, riff);
    // MPEG frames vary in length; their block align is a hint only.
    const bool fixedBlocks = format && format->EffectiveTag() != 0x0050 && format->EffectiveTag() != 0x0055;
    // The block align is tested for 0 before it divides. 1002 bytes in 4-byte frames leave 2, the
    // number the message gives as dropped.
    if (fixedBlocks && format->blockAlign != 0 && dataBytes % format->blockAlign != 0) {
        c.Add(Severity::kWarning, "data-partial-frame",
              "the data chunk holds " + std::to_string(dataBytes) + " bytes, not a whole number of " +
                  std::to_string(format->blockAlign) + "-byte frames or blocks; readers drop the last " +
                  std::to_string(dataBytes % format->blockAlign),
              {}, plan->dataRunsToEnd);
    }
    if (plan->trailingBytes != 0) {
        c.Add(Severity::kWarning, "trailing-bytes", TrailingText(*plan));
    }
    if (plan->factBefore != plan->factAfter) {
        c.Add(Severity::kWarning, "fact-count",
              "the fact chunk counts " + std::to_string(plan->factBefore) +
                  " frames; the data's blocks hold " + std::to_string(plan->factAfter),
              {}, true);
    }
}

void CheckFormat(Checker& c, const WaveFormat& format) {
    const uint16_t tag = format.EffectiveTag();
    const bool linear = tag == 1 || tag == 3;
    const bool companded = tag == 6 || tag == 7;
    if (linear || companded) {
        // Bits round up to whole bytes: 20 and 24 bits both take 3, so two channels align to 6.
        // Companded samples take one byte whatever bitsPerSample says.
        const uint32_t sampleBytes = companded ? 1 : (uint32_t(format.bitsPerSample) + 7) / 8;
        const uint32_t align = sampleBytes * format.channels;
        if (format.blockAlign != align) {
            c.Add(Severity::kWarning, "block-align",
                  "the block align is " + std::to_string(format.blockAlign) + " where " +
                      std::to_string(format.channels) + " channels of " + std::to_string(sampleBytes) +
                      "-byte samples take " + std::to_string(align));
        }
        // Goes by the stated block align, not the computed one, so a wrong align that the byte
        // rate agrees with is reported once, not twice. The product is 64 bits wide so that it
        // cannot wrap. 48000 frames of 6 bytes make 288000.
        const uint64_t rate = uint64_t(format.sampleRate) * format.blockAlign;
        if (format.byteRate != rate) {
            c.Add(Severity::kWarning, "byte-rate",
                  "the byte rate is " + std::to_string(format.byteRate) + " where " +
                      std::to_string(format.sampleRate) + " frames a second of " +
                      std::to_string(format.blockAlign) + " bytes make " + std::to_string(rate));
        }
    }
    if (format.extensible) {
        const int speakers = std::popcount(format.channelMask);
        // Each set bit names one speaker: 0x3F has six and suits 6 channels. A mask of 0 names
        // none and is accepted with any channel count.
        if (format.channelMask != 0 && speakers != format.channels) {
            c.Add(
                Severity::kWarning, "channel-mask",
                "the channel mask 0x" +
                    [&] {
                        char hex[16];
                        std::snprintf(hex, sizeof hex, "%X", format.channelMask);
                        return std::string(hex);
                    }() +
                    " names " + std::to_string(speakers) + " speakers for " +
                    std::to_string(format.channels) + " channels");
        }
        if (format.validBits > format.bitsPerSample) {
            c.Add(Severity::kError, "valid-bits",
                  "the valid bits (" + std::to_string(format.validBits) + ") exceed the " +
                      std::to_string(format.bitsPerSample) +
                      "-bit container: one reader decodes it as wider "
                      "samples, another refuses it",
                  kFfmpegSox);
        }
    }
}

bool Digits(const uint8_t* p, int count) {
    return std::all_of(p, p + count, [](uint8_t c) { return c >= '0' && c <= '9'; });
}
// Does no checking of its own: the bytes must already be known to be digits, which the callers
// ensure by testing Digits earlier in the same && chain.
int Number(const uint8_t* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - '0');
    return value;
}
bool AllZero(const uint8_t* begin, const uint8_t* end) {
    return std::all_of(begin, end, [](uint8_t c) { return c == 0; });
}

void CheckBext(Checker& c, const RiffFile& riff) {
    const RiffChunk* chunk = FirstChild(riff, "bext");
    if (chunk == nullptr) return;
    const auto body = ReadChunkBody(c.path, *chunk, kMetadataLimit);
    if (!body) return;
    // The fixed offsets used below rely on this test, without which they could read past the end
    // of the body.
    if (body->size() < corvex::kBextFixedBytes) {
        c.Add(Severity::kWarning, "bext-size",
              "the bext chunk holds " + std::to_string(body->size()) + " bytes, fewer than its " +
                  std::to_string(corvex::kBextFixedBytes) + " fixed ones");
        return;
    }
    const uint8_t* b = body->data();
    const uint16_t version = LoadU16(b + kBextVersionAt);
    // Any nonzero byte counts as content. A UMID needs version 1 and loudness needs version 2, so
    // version 0 with either, or version 1 with loudness, contradicts itself. If version 0 holds
    // both, the message names only the loudness.
    const bool umid = !AllZero(b + kBextUmidAt, b + kBextLoudnessAt);
    const bool loudness = !AllZero(b + kBextLoudnessAt, b + kBextReservedAt);
    if (version > 2) {
        c.Add(Severity::kWarning, "bext-version",
              "the bext version is " + std::to_string(version) + "; 0, 1 and 2 exist");
    } else if ((version == 0 && (umid || loudness)) || (version == 1 && loudness)) {
        c.Add(Severity::kWarning, "bext-version",
              "the bext chunk is version " + std::to_string(version) + " but holds " +
                  (loudness ? "loudness values" : "a UMID") + ", which readers of that version ignore");
    }
    if (!AllZero(b + kBextReservedAt, b + corvex::kBextFixedBytes)) {
        c.Add(Severity::kWarning, "bext-range", "the bext chunk's 180 reserved bytes are not zero");
    }
    if (version >= 2) {
        static const char* const kNames[] = {"loudness value", "loudness range", "maximum true peak",
                                             "maximum momentary loudness", "maximum short-term loudness"};
        for (int i = 0; i < 5; ++i) {
            // The values are signed hundredths: -2300 stands for -23.00 and passes, 12000 is
            // reported. 32767 marks an unknown value and is let through although it exceeds the
            // limit. Index 1 is the loudness range, which cannot be negative.
            const int16_t value = int16_t(LoadU16(b + kBextLoudnessAt + 2 * i));
            const bool out = value != kLoudnessUnknown &&
                             (value > kLoudnessLimit || value < -kLoudnessLimit || (i == 1 && value < 0));
            if (out) {
                c.Add(Severity::kWarning, "bext-range",
                      std::string("the bext ") + kNames[i] + " (" + std::to_string(value) +
                          " hundredths) is out of its range");
            }
        }
    }
    // "yyyy-mm-dd" and "hh:mm:ss", with any of the separators the format allows.
    const uint8_t* date = b + kBextDateAt;
    const uint8_t* time = b + kBextTimeAt;
    const auto separator = [](uint8_t s) { return s == '-' || s == '_' || s == ':' || s == ' ' || s == '.'; };
    // A field of zeros is taken as unset and not reported. The chain tests the shape before the
    // values, so Number sees digits only. 2024-13-05 has the right shape but fails on its month;
    // the day is held to 1 to 31 whatever the month.
    if (!AllZero(date, date + 10)) {
        const bool ok = Digits(date, 4) && separator(date[4]) && Digits(date + 5, 2) && separator(date[7]) &&
                        Digits(date + 8, 2) && Number(date + 5, 2) >= 1 && Number(date + 5, 2) <= 12 &&
                        Number(date + 8, 2) >= 1 && Number(date + 8, 2) <= 31;
        if (!ok) {
            c.Add(Severity::kWarning, "bext-range",
                  "the bext origination date '" + std::string(date, date + 10) + "' is not yyyy-mm-dd");
        }
    }
    // Zeros again count as unset. Hours end at 23, so 24:00:00 is reported, and so is a 60th
    // second.
    if (!AllZero(time, time + 8)) {
        const bool ok = Digits(time, 2) && separator(time[2]) && Digits(time + 3, 2) && separator(time[5]) &&
                        Digits(time + 6, 2) && Number(time, 2) < 24 && Number(time + 3, 2) < 60 &&
                        Number(time + 6, 2) < 60;
        if (!ok) {
            c.Add(Severity::kWarning, "bext-range",
                  "the bext origination time '" + std::string(time, time + 8) + "' is not hh:mm:ss");
        }
    }
}

void CheckIxml(Checker& c, const RiffFile& riff) {
    const RiffChunk* chunk = FirstChild(riff, "iXML");
    if (chunk == nullptr) return;
    const auto body = ReadChunkBody(c.path, *chunk, kMetadataLimit);
    if (!body) return;
    // Writers pad the document with NULs to a size of their choosing.
    std::size_t size = body->size();
    while (size > 0 && (*body)[size - 1] == 0) --size;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) return;
    // The document goes in as one final piece, so an element left open at the end is an error too.
    // kMetadataLimit keeps the size well within an int.
    const bool parsed =
        XML_Parse(parser, reinterpret_cast<const char*>(body->data()), int(size), XML_TRUE) == XML_STATUS_OK;
    if (!parsed) {
        c.Add(Severity::kWarning, "ixml-parse",
              "the iXML chunk is not well-formed XML: " +
                  std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser)));
    }
    // Must come after the message is built, since the error code and the line number are read from
    // the parser.
    XML_ParserFree(parser);
}

void CheckInfo(Checker& c, const RiffFile& riff) {
    // One CSET chunk switches off this check for all INFO lists, as their text may then be in the
    // code page it names.
    if (FirstChild(riff, "CSET") != nullptr) return;
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& list : form.children) {
            if (list.id != "LIST" || list.listType != "INFO") continue;
            const auto body = ReadChunkBody(c.path, list, kMetadataLimit);
            if (!body) continue;
            const auto items = corvex::ParseInfoList(body->data(), body->size());
            if (!items) continue;
            for (const corvex::InfoItem& item : *items) {
                const auto at = InvalidTextAt(item.text);
                if (!at) continue;
                // The id holds its first character in the low byte, so it is unpacked from the low
                // end. The closing 0 makes it a C string.
                const char code[5] = {char(item.id), char(item.id >> 8), char(item.id >> 16),
                                      char(item.id >> 24), 0};
                c.Add(Severity::kWarning, "info-text",
                      std::string("the INFO text ") + code + " is not UTF-8 at byte " + std::to_string(*at) +
                          ", and no CSET chunk names its code page");
            }
        }
    }
}

// A cue chunk is its count and 24 bytes a point: one whose count runs past
// its size loses points, and libsndfile reads on into the next chunk.
void CheckCueSize(Checker& c, const RiffChunk* cue) {
    if (cue->truncated) return;
    // Only the count is needed from the body; the points are judged by bodySize alone.
    const auto body = ReadChunkBody(c.path, *cue, 4);
    if (!body) return;
    if (body->size() < 4) {
        c.Add(Severity::kWarning, "cue-size",
              "the cue chunk holds " + std::to_string(cue->bodySize) +
                  " bytes, too few for its count of points");
        return;
    }
    const uint64_t count = LoadU32(body->data());
    // Computed in 64 bits, so even the largest 32-bit count cannot wrap. 3 points take 4 + 72 = 76
    // bytes, and a size on either side of that is reported.
    const uint64_t expected = 4 + 24 * count;
    if (cue->bodySize == expected) return;
    c.Add(Severity::kWarning, "cue-size",
          "the cue chunk counts " + std::to_string(count) + " points in " + std::to_string(cue->bodySize) +
              " bytes, where that many take " + std::to_string(expected),
          kSndfile);
}

// Every cue chunk of a file that has several: ffmpeg shows the points of
// all of them, where others take one.
void CheckCues(Checker& c, const RiffFile& riff, const WaveFormat& format) {
    const std::vector<const RiffChunk*> cues = Children(riff, "cue ");
    // Runs before the early returns below, since a cue chunk's size can be judged without knowing
    // how long the audio is.
    for (const RiffChunk* cue : cues) CheckCueSize(c, cue);
    const RiffChunk* data = FirstChild(riff, "data");
    if (cues.empty() || data == nullptr || format.blockAlign == 0) return;
    uint64_t frames = 0;
    const uint16_t tag = format.EffectiveTag();
    if (tag == 1 || tag == 3 || tag == 6 || tag == 7) {
        // The stated data size may exceed the file, so it is capped by the bytes after the 8-byte
        // chunk header. In a file of 1044 bytes with the data chunk at 36, 1000 are present, which
        // makes 250 frames of 4 bytes. The comparison keeps the unsigned subtraction from
        // wrapping.
        const uint64_t present = riff.fileSize > data->offset + 8 ? riff.fileSize - data->offset - 8 : 0;
        frames = std::min(data->bodySize, present) / format.blockAlign;
    } else if (const RiffChunk* fact = FirstChild(riff, "fact")) {
        // For the other formats the frame count is taken from the fact chunk instead of the data
        // size. Without a readable one the points cannot be judged, and the check ends.
        const auto body = ReadChunkBody(c.path, *fact, 4);
        if (!body || body->size() < 4) return;
        frames = LoadU32(body->data());
    } else {
        return;
    }
    for (const RiffChunk* cue : cues) {
        const auto body = ReadChunkBody(c.path, *cue, kMetadataLimit);
        if (!body) continue;
        for (const corvex::CuePoint& point : corvex::ParseCuePoints(body->data(), body->size())) {
            // A point exactly at the frame count marks the end of the audio and is allowed: with
            // 250 frames, 250 passes and 251 is reported.
            if (point.sampleOffset <= frames) continue;
            c.Add(Severity::kWarning, "cue-past-end",
                  "cue point " + std::to_string(point.id) + " stands at frame " +
                      std::to_string(point.sampleOffset) + ", past the audio's " + std::to_string(frames) +
                      " frames");
        }
    }
}

void CheckPlacement(Checker& c, const RiffFile& riff) {
    const std::vector<const RiffChunk*> data = Children(riff, "data");
    const RiffChunk* fmt = FirstChild(riff, "fmt ");
    if (data.size() > 1) {
        c.Add(
            Severity::kError, "several-data-chunks",
            std::to_string(data.size()) +
                " data chunks: readers take the first, the last, or refuse the file; wavhost plays the last",
            kSoxSndfile);
    }
    // Compares with the first data chunk, the one a reader going from the start meets. The test
    // for an empty list must come before front().
    if (fmt != nullptr && !data.empty() && fmt->offset > data.front()->offset) {
        c.Add(Severity::kError, "format-after-data",
              "the format chunk follows the data chunk, where readers that stop at the audio never see it",
              kSoxSndfile);
    }
}

void CheckChecksum(Checker& c, const RiffFile& riff) {
    // Only a checksum of 16 bytes can be verified; md5 --verify finds none in
    // a chunk of another size.
    for (const RiffChunk& form : riff.chunks) {
        for (const RiffChunk& chunk : form.children) {
            if (chunk.id != kMd5ChunkId || chunk.bodySize == 16) continue;
            c.Add(Severity::kWarning, "md5-size",
                  "the \"MD5 \" chunk holds " + std::to_string(chunk.bodySize) +
                      " bytes, not the 16 of a checksum, so the audio cannot be verified against it");
        }
    }
    const auto embedded = EmbeddedMd5(c.path, riff);
    if (!embedded) return;
    std::string error;
    // The audio is hashed only once there is a checksum to compare it with. If no hash comes back,
    // the reason in error is dropped and no finding is made.
    const auto audio = AudioMd5(c.path, riff, &error);
    if (!audio) return;
    if (*audio != *embedded) {
        c.Add(Severity::kError, "md5-mismatch",
              "the embedded checksum is " + Md5Text(*embedded) + ", the audio's is " + Md5Text(*audio));
    }
}

}  // namespace

// Returns the offset where the first bad sequence starts, not that of the byte that breaks it. In
// the four Latin-1 bytes of "café" the last, 0xE9, announces a sequence of three bytes that the
// text is too short for, so the result is 3.
std::optional<std::size_t> InvalidTextAt(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        if (c < 0x80) {
            // Control characters other than tab, line feed and carriage return are refused as
            // well, although UTF-8 can encode them.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
            ++i;
            continue;
        }
        const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // The length has to be tested here, before the loop reads up to i + length - 1.
        if (length == 0 || i + length > text.size()) return i;
        for (int k = 1; k < length; ++k) {
            // A continuation byte has 10 as its top two bits.
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return i;
        }
        i += std::size_t(length);
    }
    return std::nullopt;
}

// A file that cannot be walked, or is not WAVE, has its reason in error and no findings, so error
// has to count as well. Warnings alone give false.
bool Conformance::HasErrors() const {
    return !error.empty() || std::any_of(findings.begin(), findings.end(),
                                         [](const Finding& f) { return f.severity == Severity::kError; });
}

// One repairable finding is enough, even beside others that are not.
bool Conformance::Repairable() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.repairable; });
}

const char* SeverityName(Severity severity) { return severity == Severity::kError ? "error" : "warning"; }

// A failure to walk the file, or a form other than WAVE, goes into error and returns before any
// check runs; whatever is noticed after that becomes a finding.
Conformance CheckConformance(const std::string& path) {
    Conformance out;
    const auto riff = WalkRiff(path, &out.error);
    if (!riff) return out;
    if (riff->form != "WAVE") {
        out.error = path + " is a RIFF file of form '" + riff->form + "', not WAVE";
        return out;
    }
    Checker checker{path, out};
    CheckPadBytes(checker, *riff);
    CheckSizes(checker, *riff);
    // A missing pad byte or a wrong size already says why the walk by the
    // RIFF size finds no format or no audio.
    const auto format = ReadWaveFormat(path, *riff);
    if (!format || FirstChild(*riff, "data") == nullptr) {
        // If both format and data are missing, only the format is named. The return below applies
        // with or without a new finding, as the later checks need both.
        if (out.findings.empty() && !format) {
            checker.Add(Severity::kError, "no-format-chunk", "the file has no format chunk", kAllPeers);
        } else if (out.findings.empty()) {
            checker.Add(Severity::kError, "no-data-chunk", "the file has no data chunk", kAllPeers);
        }
        return out;
    }
    CheckFormat(checker, *format);
    CheckBext(checker, *riff);
    CheckIxml(checker, *riff);
    CheckInfo(checker, *riff);
    CheckCues(checker, *riff, *format);
    CheckPlacement(checker, *riff);
    CheckChecksum(checker, *riff);
    return out;
}

}  // namespace wavhost
