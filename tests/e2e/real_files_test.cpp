// Files as other programs write them, pipes, cut copies and 64-bit forms
// included, imported through the module as a host does it and compared, frame
// count and every sample, with what libsndfile, ffmpeg and sox decode.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "import_support.h"
#include "trim_layout.h"

namespace wave_test {
namespace {

using wave_import::resOk;

// Sources every writer starts from, made once by sox.
struct Source {
    const char* key;  // {key} in a command
    const char* synth;
};
const Source kSources[] = {
    {"stereo", "-r 44100 -c 2 -b 16 {} synth 1.3 sine 440 sine 660 gain -3"},
    {"six", "-r 48000 -c 6 -b 24 {} synth 0.7 sine 220 sine 330 sine 440 sine 550 sine 660 sine 770 gain -2"},
    {"eight",
     "-r 48000 -c 8 -b 16 {} synth 0.6 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 "
     "sine 800 sine 900 gain -2"},
    {"quad8k", "-r 8000 -c 4 -b 16 {} synth 1.1 sine 300 sine 500 sine 700 sine 900 gain -3"},
    {"mono8k", "-r 8000 -c 1 -b 16 {} synth 2.1 sine 440 gain -3"},
    {"hi", "-r 96000 -c 2 -b 16 {} synth 0.6 sine 1000 sine 1500 gain -3"},
};

enum Oracle : unsigned { kSndfile = 1, kFfmpeg = 2, kFfmpeg16 = 4, kSox = 8 };

enum class Length {
    kOracle,       // the first oracle's frame count
    kFact,         // the tested file's "fact" count
    kWholeBlocks,  // the frames or codec blocks the cut file holds whole
};

using Edit = void (*)(Bytes&);

struct RealFile {
    const char* name;
    // {out}: the file written; {twin}, when present: the file the oracles
    // read instead (the same audio in a form they decode).
    const char* write;
    Edit edit;        // makes the tested file from what was written; may be null
    Edit oracleEdit;  // applied to the oracles' copy; may be null
    unsigned oracles;
    Length length;
    int channels;                 // the file's own
    std::vector<int32_t> layout;  // source channel of each output, -1 silent
    int tolerance = 0;            // in 16-bit steps
};

void PrintTo(const RealFile& c, std::ostream* os) { *os << c.name; }

// --- byte edits --------------------------------------------------------

struct Body {
    std::size_t offset;
    uint32_t size;
};

// The body of the first top-level chunk `id` of a RIFF-like file.
std::optional<Body> FindBody(const Bytes& b, const char* id) {
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = GetU32(b, at + 4);
        if (std::memcmp(&b[at], id, 4) == 0) return Body{at + 8, size};
        if (size == 0xFFFFFFFFu) break;
        at += 8 + uint64_t(size) + (size & 1);
    }
    return std::nullopt;
}

void PutU16At(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutU32At(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The file as a copy that stopped half-way through its data, inside a frame
// (and inside a codec block).
void CutInside(Bytes& b) {
    const auto data = FindBody(b, "data");
    ASSERT_TRUE(data.has_value());
    b.resize(data->offset + data->size / 2 + 101);
}

// The same for a file whose data chunk's size is unknown (a header written
// to a pipe): half-way through the data it holds, inside a block.
void CutInsideUnknownSize(Bytes& b) {
    const auto data = FindBody(b, "data");
    ASSERT_TRUE(data.has_value());
    ASSERT_EQ(data->size, 0xFFFFFFFFu);
    b.resize(data->offset + (b.size() - data->offset) / 2 + 101);
}

void MaskOfTwoSpeakers(Bytes& b) {
    const auto fmt = FindBody(b, "fmt ");
    ASSERT_TRUE(fmt && GetU16(b, fmt->offset) == 0xFFFE);
    PutU32At(b, fmt->offset + 20, 0x3);
}

void FiveBitSamples(Bytes& b) { PutU16At(b, FindBody(b, "fmt ")->offset + 14, 5); }

void Bw64Form(Bytes& b) { std::memcpy(b.data(), "BW64", 4); }

// Replaces the "fmt " body, moving what follows it and fixing the RIFF size.
void ReplaceFormat(Bytes& b, const Bytes& body) {
    const auto fmt = FindBody(b, "fmt ");
    ASSERT_TRUE(fmt.has_value());
    const std::size_t end = fmt->offset + fmt->size + (fmt->size & 1);
    Bytes out(b.begin(), b.begin() + fmt->offset - 4);
    PutU32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
    out.insert(out.end(), b.begin() + end, b.end());
    PutU32At(out, 4, uint32_t(out.size() - 8));
    b = out;
}

// A codec's plain format put under the extensible header, as writers do for
// layouts or rates the plain header cannot state: the codec's tag goes into
// the sub-format GUID and its own extension after it.
void UnderExtensibleHeader(Bytes& b) {
    const auto fmt = FindBody(b, "fmt ");
    ASSERT_TRUE(fmt.has_value());
    const uint16_t tag = GetU16(b, fmt->offset);
    const uint16_t cbSize = GetU16(b, fmt->offset + 16);
    Bytes body(b.begin() + fmt->offset, b.begin() + fmt->offset + 16);
    PutU16At(body, 0, 0xFFFE);
    PutU16(body, uint16_t(22 + cbSize));
    const Bytes extensible = ExtensibleExtension(GetU16(b, fmt->offset + 14), 0x4, tag);
    body.insert(body.end(), extensible.begin(), extensible.end());
    body.insert(body.end(), b.begin() + fmt->offset + 18, b.begin() + fmt->offset + 18 + cbSize);
    ReplaceFormat(b, body);
}

// The reverse, for oracles that read only the plain header.
void UnderPlainHeader(Bytes& b) {
    const auto fmt = FindBody(b, "fmt ");
    ASSERT_TRUE(fmt && GetU16(b, fmt->offset) == 0xFFFE);
    const uint16_t cbSize = GetU16(b, fmt->offset + 16);
    ASSERT_GE(cbSize, 22);
    Bytes body(b.begin() + fmt->offset, b.begin() + fmt->offset + 16);
    PutU16At(body, 0, GetU16(b, fmt->offset + 24));
    PutU16(body, uint16_t(cbSize - 22));
    body.insert(body.end(), b.begin() + fmt->offset + 40, b.begin() + fmt->offset + 18 + cbSize);
    ReplaceFormat(b, body);
}

// --- the corpus --------------------------------------------------------

std::vector<int32_t> InOrder(int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

#define FF "ffmpeg -nostdin -v error -y "
const std::vector<RealFile>& Corpus() {
    // clang-format off
    static const std::vector<RealFile> corpus = {
        // Headers written before the length was known.
        {"ffmpeg_pipe_s16_stereo", FF "-i {stereo} -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_pipe_s24_six", FF "-i {six} -c:a pcm_s24le -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 6, {0, 1, 4, 5, 2, 3}},
        {"espeak_stdout", "espeak-ng --stdout 'Every channel accounted for.' > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 1, InOrder(1)},
        // Codecs of fixed blocks to a pipe: no "fact", sizes unknown, and a
        // byte rate (16000 whatever the codec) that says nothing of the
        // blocks, which are the length; then the same cut part-way.
        {"ffmpeg_pipe_ima", FF "-i {stereo} -c:a adpcm_ima_wav -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kSox, Length::kWholeBlocks, 2, InOrder(2)},
        {"ffmpeg_pipe_msadpcm", FF "-i {stereo} -c:a adpcm_ms -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg | kSox, Length::kWholeBlocks, 2, InOrder(2)},
        {"ffmpeg_pipe_gsm", FF "-i {mono8k} -c:a libgsm_ms -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg | kSox, Length::kWholeBlocks, 1, InOrder(1)},
        {"ffmpeg_pipe_ima_cut", FF "-i {stereo} -c:a adpcm_ima_wav -f wav pipe:1 > {out}", CutInsideUnknownSize,
         nullptr, kSndfile | kSox, Length::kWholeBlocks, 2, InOrder(2)},
        {"ffmpeg_pipe_msadpcm_cut", FF "-i {stereo} -c:a adpcm_ms -f wav pipe:1 > {out}", CutInsideUnknownSize,
         nullptr, kSndfile | kFfmpeg | kSox, Length::kWholeBlocks, 2, InOrder(2)},
        {"ffmpeg_pipe_gsm_cut", FF "-i {mono8k} -c:a libgsm_ms -f wav pipe:1 > {out}", CutInsideUnknownSize,
         nullptr, kSndfile | kFfmpeg | kSox, Length::kWholeBlocks, 1, InOrder(1)},
        // Copies that stopped part-way.
        {"sox_s16_cut", "sox {stereo} {out}", CutInside, nullptr, kSndfile | kFfmpeg, Length::kWholeBlocks,
         2, InOrder(2)},
        {"ffmpeg_s24_six_cut", FF "-i {six} -c:a pcm_s24le {out}", CutInside, nullptr, kSndfile | kFfmpeg,
         Length::kWholeBlocks, 6, {0, 1, 4, 5, 2, 3}},
        {"sndfile_ima_cut", "sndfile-convert -ima-adpcm {stereo} {out}", CutInside, nullptr, kSndfile | kSox,
         Length::kWholeBlocks, 2, InOrder(2)},
        {"sox_msadpcm_cut", "sox {mono8k} -e ms-adpcm {out}", CutInside, nullptr, kSndfile | kSox,
         Length::kWholeBlocks, 1, InOrder(1)},
        // A "fact" count of half the length.
        {"sndfile_ima_stereo", "sndfile-convert -ima-adpcm {stereo} {out}", nullptr, nullptr,
         kSndfile | kSox, Length::kOracle, 2, InOrder(2)},
        // Variable bit rate MPEG: no byte rate; the count, or the frames.
        {"ffmpeg_mp3_vbr", FF "-i {stereo} -c:a libmp3lame -q:a 2 {out}", nullptr, nullptr, kFfmpeg16,
         Length::kFact, 2, InOrder(2), 1},
        {"ffmpeg_mp3_vbr_pipe", FF "-i {stereo} -c:a libmp3lame -q:a 2 -f wav pipe:1 > {out}", nullptr,
         nullptr, kFfmpeg16, Length::kOracle, 2, InOrder(2), 1},
        // A mask naming two speakers for four channels.
        {"ffmpeg_quad_mask_3", FF "-i {quad8k} -c:a pcm_s16le {out}", MaskOfTwoSpeakers, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 4, InOrder(4)},
        // Layouts with more speakers than the six outputs.
        {"ffmpeg_7_1", FF "-i {eight} -af aformat=channel_layouts=7.1 -c:a pcm_s16le {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 8, {0, 1, 4, 5, 2, 3}},
        {"ffmpeg_7_1_wide", FF "-i {eight} -af aformat=channel_layouts=7.1\\(wide\\) -c:a pcm_s16le {out}",
         nullptr, nullptr, kSndfile | kFfmpeg, Length::kOracle, 8, {0, 1, 4, 5, 2, 3}},
        {"ffmpeg_hexagonal", FF "-i {six} -af aformat=channel_layouts=hexagonal -c:a pcm_s16le {out}",
         nullptr, nullptr, kSndfile | kFfmpeg, Length::kOracle, 6, {0, 1, 3, 4, 2, -1}},
        {"ffmpeg_octagonal", FF "-i {eight} -af aformat=channel_layouts=octagonal -c:a pcm_s24le {out}",
         nullptr, nullptr, kSndfile | kFfmpeg, Length::kOracle, 8, {0, 1, 3, 4, 2, -1}},
        // The 64-bit forms.
        {"ffmpeg_rf64_s16", FF "-i {stereo} -rf64 always {out}", nullptr, nullptr, kSndfile | kFfmpeg,
         Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_rf64_s24_six", FF "-i {six} -c:a pcm_s24le -rf64 always {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 6, {0, 1, 4, 5, 2, 3}},
        {"sndfile_rf64_float", "sndfile-convert -float32 {stereo} {out}.rf64 && mv {out}.rf64 {out}", nullptr,
         nullptr, kSndfile | kFfmpeg, Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_bw64", FF "-i {stereo} -rf64 always {out} && cp {out} {twin}", Bw64Form, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_rf64_alaw", FF "-i {stereo} -c:a pcm_alaw -rf64 always {out} && " FF
                             "-i {stereo} -c:a pcm_alaw {twin}",
         nullptr, nullptr, kSndfile | kFfmpeg, Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_rf64_ima", FF "-i {stereo} -c:a adpcm_ima_wav -rf64 always {out} && " FF
                            "-i {stereo} -c:a adpcm_ima_wav {twin}",
         nullptr, nullptr, kSndfile | kSox, Length::kOracle, 2, InOrder(2)},
        // Codecs under the extensible header.
        {"ffmpeg_alaw_quad", FF "-i {quad8k} -c:a pcm_alaw {out}", nullptr, nullptr, kSndfile | kFfmpeg,
         Length::kOracle, 4, {0, 1, 2, 3, -1, -1}},
        {"ffmpeg_mulaw_quad", FF "-i {quad8k} -c:a pcm_mulaw {out}", nullptr, nullptr, kSndfile | kFfmpeg,
         Length::kOracle, 4, {0, 1, 2, 3, -1, -1}},
        {"ffmpeg_msadpcm_96k", FF "-i {hi} -c:a adpcm_ms {out}", nullptr, UnderPlainHeader, kSndfile | kSox,
         Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_ima_96k", FF "-i {hi} -c:a adpcm_ima_wav {out}", nullptr, UnderPlainHeader, kSndfile | kSox,
         Length::kOracle, 2, InOrder(2)},
        {"sox_gsm_extensible", "sox {mono8k} -e gsm-full-rate {out} && cp {out} {twin}", UnderExtensibleHeader,
         nullptr, kSndfile | kSox, Length::kFact, 1, InOrder(1)},
        // Sample widths by their container.
        {"sox_u8_as_5_bits", "sox {stereo} -b 8 -e unsigned-integer {out}", FiveBitSamples, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_s64", FF "-i {stereo} -c:a pcm_s64le {out}", nullptr, nullptr, kFfmpeg, Length::kOracle,
         2, InOrder(2)},
    };
    // clang-format on
    return corpus;
}
#undef FF

// --- the oracles -------------------------------------------------------

struct Decoded {
    int channels = 0;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// Doubles, which libsndfile scales by the width's power of two (exact for
// every integer width), then one rounding to single precision.
std::optional<Decoded> Sndfile(const std::string& path) {
    SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    Decoded out{file.info().channels, {}};
    for (double v : file.Read<double>()) out.samples.push_back(float(v));
    return out;
}

std::optional<Decoded> RawFloats(const std::string& raw, int channels) {
    const Bytes b = ReadFile(raw);
    Decoded out{channels, std::vector<float>(b.size() / 4)};
    std::memcpy(out.samples.data(), b.data(), out.samples.size() * 4);
    return out;
}

std::optional<Decoded> Ffmpeg(const std::string& path, const std::string& raw, int channels, bool pcm16) {
    const std::string codec = pcm16 ? "-c:a pcm_s16le -f s16le " : "-c:a pcm_f32le -f f32le ";
    if (!RunQuietly("ffmpeg -nostdin -v error -y -i '" + path + "' " + codec + "'" + raw + "'"))
        return std::nullopt;
    if (!pcm16) return RawFloats(raw, channels);
    const Bytes b = ReadFile(raw);
    Decoded out{channels, std::vector<float>(b.size() / 2)};
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        out.samples[i] = float(int16_t(GetU16(b, 2 * i))) / 32768.0f;
    }
    return out;
}

std::optional<Decoded> Sox(const std::string& path, const std::string& raw, int channels) {
    if (!RunQuietly("sox -D '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "'"))
        return std::nullopt;
    return RawFloats(raw, channels);
}

// The whole blocks of data the file holds, times the frames per block that
// the format states: one for PCM, wSamplesPerBlock for IMA and MS ADPCM.
int64_t WholeBlockFrames(const Bytes& file) {
    const auto fmt = FindBody(file, "fmt ");
    const auto data = FindBody(file, "data");
    const uint16_t tag = GetU16(file, fmt->offset);
    const uint16_t blockAlign = GetU16(file, fmt->offset + 12);
    const uint16_t samplesPerBlock = tag == 1 || tag == 0xFFFE ? 1 : GetU16(file, fmt->offset + 18);
    const uint64_t present = std::min<uint64_t>(data->size, file.size() - data->offset);
    return int64_t(present / blockAlign) * samplesPerBlock;
}

std::string Substitute(std::string command, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
        command.replace(at, key.size(), "'" + value + "'");
    }
    return command;
}

class RealFilesTest : public ImportSession, public ::testing::WithParamInterface<RealFile> {
protected:
    std::string SourcePath(const Source& s) {
        const std::string path = scratch_.File(std::string(s.key) + ".src.wav");
        std::string synth = s.synth;
        synth.replace(synth.find("{}"), 2, "'" + path + "'");
        EXPECT_TRUE(RunQuietly("sox -R -n " + synth)) << s.key;
        return path;
    }
};

TEST_P(RealFilesTest, DescribesAndDeliversWhatTheReferenceDecodersDo) {
    const RealFile& c = GetParam();
    ASSERT_TRUE(scratch_.ok());
    const std::string out = scratch_.File(std::string(c.name) + ".wav");
    const std::string twin = scratch_.File(std::string(c.name) + ".twin.wav");
    std::string command = c.write;
    const bool hasTwin = command.find("{twin}") != std::string::npos;
    for (const Source& s : kSources) {
        const std::string key = "{" + std::string(s.key) + "}";
        if (command.find(key) != std::string::npos) command = Substitute(command, key, SourcePath(s));
    }
    command = Substitute(Substitute(command, "{out}", out), "{twin}", twin);
    // In a subshell, so that the command's own redirections stand.
    ASSERT_TRUE(RunQuietly("(" + command + ")")) << command;

    // The oracles read what was written before any edit: for a cut file,
    // the whole file, whose first frames the cut one must give.
    const Bytes written = ReadFile(hasTwin ? twin : out);
    Bytes tested = ReadFile(out);
    if (c.edit) c.edit(tested);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WriteFile(out, tested));
    const std::string oraclePath = scratch_.File(std::string(c.name) + ".oracle.wav");
    Bytes oracleBytes = written;
    if (c.oracleEdit) c.oracleEdit(oracleBytes);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WriteFile(oraclePath, oracleBytes));

    auto file = OpenFile(out);
    ASSERT_EQ(file->Describe(), resOk);
    const auto& info = file->Info();
    EXPECT_EQ(uint32_t{info.channelCount}, c.layout.size());

    std::vector<std::pair<const char*, Decoded>> references;
    const std::string raw = scratch_.File(std::string(c.name) + ".raw");
    const int sourceChannels = c.channels;
    if (c.oracles & kSndfile) {
        auto r = Sndfile(oraclePath);
        ASSERT_TRUE(r.has_value()) << "libsndfile";
        ASSERT_EQ(r->channels, sourceChannels);
        references.push_back({"libsndfile", *r});
    }
    if (c.oracles & (kFfmpeg | kFfmpeg16)) {
        auto r = Ffmpeg(oraclePath, raw, sourceChannels, (c.oracles & kFfmpeg16) != 0);
        ASSERT_TRUE(r.has_value()) << "ffmpeg";
        references.push_back({"ffmpeg", *r});
    }
    if (c.oracles & kSox) {
        auto r = Sox(oraclePath, raw, sourceChannels);
        ASSERT_TRUE(r.has_value()) << "sox";
        references.push_back({"sox", *r});
    }
    ASSERT_FALSE(references.empty());

    int64_t frames = references.front().second.frames();
    if (c.length == Length::kFact) {
        const auto fact = FindBody(tested, "fact");
        ASSERT_TRUE(fact.has_value());
        frames = GetU32(tested, fact->offset);
    } else if (c.length == Length::kWholeBlocks) {
        frames = WholeBlockFrames(tested);
    }
    ASSERT_GT(frames, 0);
    EXPECT_EQ(int64_t{info.frameCount}, frames);

    std::vector<std::vector<float>> got;
    const uint32_t past = 64;
    ASSERT_EQ(file->Import(0, uint32_t(frames) + past, got), resOk);
    ASSERT_EQ(got.size(), c.layout.size());
    const float tolerance = float(c.tolerance) / 32768.0f;
    for (const auto& [decoder, ref] : references) {
        SCOPED_TRACE(decoder);
        ASSERT_GE(ref.frames(), frames);
        for (std::size_t out = 0; out < c.layout.size(); ++out) {
            for (int64_t f = 0; f < frames; ++f) {
                const float want =
                    c.layout[out] < 0 ? 0.0f : ref.samples[std::size_t(f) * ref.channels + c.layout[out]];
                const float have = got[out][std::size_t(f)];
                if (tolerance == 0 ? FloatBits(have) != FloatBits(want)
                                   : std::fabs(have - want) > tolerance) {
                    FAIL() << "output " << out << " frame " << f << ": " << have << ", expected " << want;
                }
            }
        }
    }
    for (std::size_t out = 0; out < got.size(); ++out) {
        for (uint32_t i = 0; i < past; ++i) {
            ASSERT_EQ(got[out][std::size_t(frames) + i], 0.0f) << "past the end, output " << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, RealFilesTest, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<RealFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wave_test

namespace wave_test {
namespace {

// --- 64-bit forms past every 32-bit limit, as sparse files ---------------

// A 16-bit sample that names its frame, different at every frame.
int16_t Marker(int64_t frame) { return int16_t(uint16_t(uint64_t(frame) * 2654435761u >> 13)); }

class LargeRf64Test : public ImportSession {
protected:
    // An RF64 file whose data holds `dataBytes` bytes, all zero (unwritten,
    // so the file takes no room) but for the given frame ranges, which hold
    // their markers. One channel of `bytesPerFrame` bytes a frame.
    std::string Write(const char* name, uint16_t tag, uint16_t bytesPerFrame, uint64_t dataBytes,
                      uint32_t factCount, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
        Bytes ds64;
        auto put64 = [](Bytes& b, uint64_t v) {
            PutU32(b, uint32_t(v));
            PutU32(b, uint32_t(v >> 32));
        };
        Format f;
        f.tag = tag;
        f.channels = 1;
        f.rate = 48000;
        f.bits = uint16_t(8 * bytesPerFrame);
        f.hasCbSize = tag != 1;
        const Bytes fmt = Chunk("fmt ", FmtBody(f));
        const Bytes fact = tag != 1 ? Chunk("fact",
                                            [&] {
                                                Bytes b;
                                                PutU32(b, factCount);
                                                return b;
                                            }())
                                    : Bytes{};
        const uint64_t header = 12 + 36 + fmt.size() + fact.size() + 8;
        put64(ds64, header - 8 + dataBytes);
        put64(ds64, dataBytes);
        put64(ds64, dataBytes / bytesPerFrame);
        PutU32(ds64, 0);
        Bytes b;
        PutId(b, "RF64");
        PutU32(b, 0xFFFFFFFFu);
        PutId(b, "WAVE");
        const Bytes ds = Chunk("ds64", ds64);
        b.insert(b.end(), ds.begin(), ds.end());
        b.insert(b.end(), fmt.begin(), fmt.end());
        b.insert(b.end(), fact.begin(), fact.end());
        PutId(b, "data");
        PutU32(b, 0xFFFFFFFFu);
        dataOffset_ = b.size();

        const std::string path = scratch_.File(name);
        FILE* fp = std::fopen(path.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        if (fp == nullptr) return path;
        std::fwrite(b.data(), 1, b.size(), fp);
        for (const auto& [first, count] : ranges) {
            Bytes samples;
            for (int64_t frame = first; frame < first + count; ++frame) {
                if (bytesPerFrame == 2) {
                    PutU16(samples, uint16_t(Marker(frame)));
                } else {
                    samples.push_back(uint8_t(Marker(frame)));
                }
            }
            EXPECT_EQ(fseeko(fp, off_t(dataOffset_ + uint64_t(first) * bytesPerFrame), SEEK_SET), 0);
            std::fwrite(samples.data(), 1, samples.size(), fp);
        }
        EXPECT_EQ(ftruncate(fileno(fp), off_t(dataOffset_ + dataBytes)), 0);
        std::fclose(fp);
        return path;
    }

    // libsndfile's frames [first, first + count) as floats.
    static std::vector<float> Sndfile(const std::string& path, int64_t first, uint32_t count,
                                      int64_t* frames) {
        SndfileReader file(path);
        if (!file.ok()) return {};
        *frames = file.info().frames;
        std::vector<float> out;
        if (file.Seek(first)) {
            const std::vector<double> d = file.Read<double>(count);
            if (file.FramesIn(d) == int64_t(count))
                for (double v : d) out.push_back(float(v));
        }
        return out;
    }

    uint64_t dataOffset_ = 0;
};

TEST_F(LargeRf64Test, PcmPastFourGigabytesAndTwoGigaframesReadsAndTrimsLikeTheReference) {
    ASSERT_TRUE(scratch_.ok());
    // 16-bit mono: 2^31 + 2^20 frames, 4 GiB + 2 MiB of data. The file's
    // byte 2^32 holds frame 2^31 - 40.
    const uint64_t dataBytes = (uint64_t(1) << 32) + (uint64_t(1) << 21);
    const int64_t total = int64_t(dataBytes / 2);
    const int64_t acrossFourGiB = int64_t(((uint64_t(1) << 32) - 80) / 2) - 700;
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {0, 5000}, {acrossFourGiB, 3000}, {(int64_t(1) << 31) + 100000, 3000}, {total - 2000, 2000}};
    const std::string path = Write("large.wav", 1, 2, dataBytes, 0, ranges);
    ASSERT_EQ(dataOffset_, 80u);

    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    int64_t referenceFrames = 0;
    Sndfile(path, 0, 1, &referenceFrames);
    EXPECT_EQ(int64_t{file->Info().frameCount}, total);
    EXPECT_EQ(referenceFrames, total);

    for (const auto& [first, count] : ranges) {
        SCOPED_TRACE(first);
        std::vector<std::vector<float>> got;
        const int64_t from = first - (first > 0 ? 10 : 0);
        const uint32_t n = uint32_t(count + (first > 0 ? 10 : 0));
        ASSERT_EQ(file->Import(from, n + 16, got), resOk);
        const std::vector<float> reference = Sndfile(path, from, n, &referenceFrames);
        ASSERT_EQ(reference.size(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t frame = from + int64_t(i);
            const bool marked = frame >= first;
            ASSERT_EQ(got[0][i], reference[i]) << "frame " << frame;
            ASSERT_EQ(got[0][i], marked ? float(Marker(frame)) / 32768.0f : 0.0f) << "frame " << frame;
        }
        // Past the end there is silence.
        for (uint32_t i = n; i < n + 16; ++i) {
            if (from + int64_t(i) >= total) {
                ASSERT_EQ(got[0][i], 0.0f);
            }
        }
    }

    // Frames copied from past 4 GiB of the source.
    ASSERT_EQ(file->CanTrim(), resOk);
    const std::string trimmed = scratch_.File("trimmed.wav");
    ASSERT_EQ(file->Trim(uint32_t(acrossFourGiB), 3000, trimmed, nullptr, nullptr), resOk);
    const std::vector<float> copy = Sndfile(trimmed, 0, 3000, &referenceFrames);
    EXPECT_EQ(referenceFrames, 3000);
    ASSERT_EQ(copy.size(), 3000u);
    for (uint32_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(copy[i], float(Marker(acrossFourGiB + i)) / 32768.0f) << "trimmed frame " << i;
    }
}

// A copy that would pass the 32-bit sizes is written in the 64-bit form from
// its first byte: cancelled after its first chunk, it is an RF64 file whose
// "ds64" sizes describe the frames written, as libsndfile reads them. A copy
// that fits stays a RIFF file.
TEST_F(LargeRf64Test, ATrimPastFourGigabytesIsWrittenAsRf64) {
    ASSERT_TRUE(scratch_.ok());
    const uint64_t dataBytes = (uint64_t(1) << 32) + (uint64_t(1) << 21);
    const std::string path = Write("large.wav", 1, 2, dataBytes, 0, {{0, 70000}});
    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);

    struct Cancel {
        static int32_t AfterFirstChunk(uint32_t, uint32_t, void*) { return 0; }
    };
    int token = 0;
    const std::string big = scratch_.File("big.wav");
    ASSERT_EQ(file->Trim(0, uint32_t(dataBytes / 2), big, &Cancel::AfterFirstChunk, &token), resOk);
    const Bytes out = ReadFile(big);
    ASSERT_GE(out.size(), kTrimAudioAt);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RF64");
    EXPECT_EQ(GetU32(out, 4), 0xFFFFFFFFu);
    // The ds64 chunk takes the place a RIFF output keeps for it; the rest of
    // the header is the RIFF output's, the data chunk's size in ds64.
    const std::vector<std::pair<std::string, uint32_t>> chunks = {
        {"ds64", 28}, {"fmt ", 16}, {"JUNK", kTrimAudioAt - 88}, {"data", 0xFFFFFFFFu}};
    std::size_t at = 12;
    for (const auto& [id, size] : chunks) {
        EXPECT_EQ(std::string(out.begin() + at, out.begin() + at + 4), id) << "at " << at;
        EXPECT_EQ(GetU32(out, at + 4), size) << id;
        at += 8 + (size == 0xFFFFFFFFu ? 0 : size);
    }
    EXPECT_EQ(at, kTrimAudioAt);
    const uint64_t copied = 65536 * 2;
    EXPECT_EQ(out.size(), kTrimAudioAt + copied);
    EXPECT_EQ(GetU32(out, 20) | uint64_t(GetU32(out, 24)) << 32, out.size() - 8) << "RIFF size";
    EXPECT_EQ(GetU32(out, 28) | uint64_t(GetU32(out, 32)) << 32, copied) << "data size";
    EXPECT_EQ(GetU32(out, 36) | uint64_t(GetU32(out, 40)) << 32, copied / 2) << "sample count";
    int64_t frames = 0;
    const std::vector<float> copy = Sndfile(big, 0, 65536, &frames);
    EXPECT_EQ(frames, 65536);
    ASSERT_EQ(copy.size(), 65536u);
    for (uint32_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(copy[i], float(Marker(i)) / 32768.0f) << "frame " << i;
    }
    auto back = OpenFile(big);
    ASSERT_EQ(back->Describe(), resOk);
    EXPECT_EQ(int64_t{back->Info().frameCount}, 65536);

    const std::string small = scratch_.File("small.wav");
    ASSERT_EQ(file->Trim(0, 1000, small, nullptr, nullptr), resOk);
    const Bytes fits = ReadFile(small);
    EXPECT_EQ(std::string(fits.begin(), fits.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(fits.begin() + 12, fits.begin() + 16), "JUNK");
    EXPECT_EQ(fits.size(), kTrimAudioAt + 2000u);
}

// A compressed 64-bit form: the count 0xFFFFFFFF in "fact" stands for the
// one in "ds64", more than 32 bits hold.
TEST_F(LargeRf64Test, CompressedCountComesFromDs64) {
    ASSERT_TRUE(scratch_.ok());
    const uint64_t dataBytes = (uint64_t(1) << 32) + 4096;  // A-law: a byte a frame
    const std::string path = Write("alaw.wav", 6, 1, dataBytes, 0xFFFFFFFFu, {{0, 20000}});
    auto file = OpenFile(path);
    ASSERT_EQ(file->Describe(), resOk);
    int64_t referenceFrames = 0;
    const std::vector<float> reference = Sndfile(path, 0, 20000, &referenceFrames);
    EXPECT_EQ(int64_t{file->Info().frameCount}, int64_t(dataBytes));
    EXPECT_EQ(referenceFrames, int64_t(dataBytes));
    std::vector<std::vector<float>> got;
    ASSERT_EQ(file->Import(0, 20000, got), resOk);
    ASSERT_EQ(reference.size(), 20000u);
    for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(got[0][i], reference[i]) << "frame " << i;
}

}  // namespace
}  // namespace wave_test
