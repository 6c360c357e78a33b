// Files as other programs write them, pipes, cut copies and 64-bit forms
// included, imported through the module as a host does it and compared, frame
// count and every sample, with what libsndfile, ffmpeg and sox decode.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "import_support.h"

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
    {"eight", "-r 48000 -c 8 -b 16 {} synth 0.6 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 "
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
        const uint32_t size = LoadU32(b, at + 4);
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

void MaskOfTwoSpeakers(Bytes& b) {
    const auto fmt = FindBody(b, "fmt ");
    ASSERT_TRUE(fmt && LoadU16(b, fmt->offset) == 0xFFFE);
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
    const uint16_t tag = LoadU16(b, fmt->offset);
    const uint16_t cbSize = LoadU16(b, fmt->offset + 16);
    Bytes body(b.begin() + fmt->offset, b.begin() + fmt->offset + 16);
    PutU16At(body, 0, 0xFFFE);
    PutU16(body, uint16_t(22 + cbSize));
    const Bytes extensible = ExtensibleExtension(LoadU16(b, fmt->offset + 14), 0x4, tag);
    body.insert(body.end(), extensible.begin(), extensible.end());
    body.insert(body.end(), b.begin() + fmt->offset + 18, b.begin() + fmt->offset + 18 + cbSize);
    ReplaceFormat(b, body);
}

// The reverse, for oracles that read only the plain header.
void UnderPlainHeader(Bytes& b) {
    const auto fmt = FindBody(b, "fmt ");
    ASSERT_TRUE(fmt && LoadU16(b, fmt->offset) == 0xFFFE);
    const uint16_t cbSize = LoadU16(b, fmt->offset + 16);
    ASSERT_GE(cbSize, 22);
    Bytes body(b.begin() + fmt->offset, b.begin() + fmt->offset + 16);
    PutU16At(body, 0, LoadU16(b, fmt->offset + 24));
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
    static const std::vector<RealFile> corpus = {
        // Headers written before the length was known.
        {"ffmpeg_pipe_s16_stereo", FF "-i {stereo} -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 2, InOrder(2)},
        {"ffmpeg_pipe_s24_six", FF "-i {six} -c:a pcm_s24le -f wav pipe:1 > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 6, {0, 1, 4, 5, 2, 3}},
        {"espeak_stdout", "espeak-ng --stdout 'Every channel accounted for.' > {out}", nullptr, nullptr,
         kSndfile | kFfmpeg, Length::kOracle, 1, InOrder(1)},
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
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    std::vector<double> d(std::size_t(info.frames) * info.channels);
    const sf_count_t got = sf_readf_double(file, d.data(), info.frames);
    sf_close(file);
    Decoded out{info.channels, std::vector<float>(std::size_t(got) * info.channels)};
    for (std::size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = float(d[i]);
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
    if (!RunTool("ffmpeg -nostdin -v error -y -i '" + path + "' " + codec + "'" + raw + "'")) return std::nullopt;
    if (!pcm16) return RawFloats(raw, channels);
    const Bytes b = ReadFile(raw);
    Decoded out{channels, std::vector<float>(b.size() / 2)};
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        out.samples[i] = float(int16_t(LoadU16(b, 2 * i))) / 32768.0f;
    }
    return out;
}

std::optional<Decoded> Sox(const std::string& path, const std::string& raw, int channels) {
    if (!RunTool("sox -D '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "'")) return std::nullopt;
    return RawFloats(raw, channels);
}

// The whole blocks of data the file holds, times the frames per block that
// the format states: one for PCM, wSamplesPerBlock for IMA and MS ADPCM.
int64_t WholeBlockFrames(const Bytes& file) {
    const auto fmt = FindBody(file, "fmt ");
    const auto data = FindBody(file, "data");
    const uint16_t tag = LoadU16(file, fmt->offset);
    const uint16_t blockAlign = LoadU16(file, fmt->offset + 12);
    const uint16_t samplesPerBlock = tag == 1 || tag == 0xFFFE ? 1 : LoadU16(file, fmt->offset + 18);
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
        EXPECT_TRUE(RunTool("sox -R -n " + synth)) << s.key;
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
    ASSERT_TRUE(RunTool("(" + command + ")")) << command;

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
        frames = LoadU32(tested, fact->offset);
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
                const float want = c.layout[out] < 0 ? 0.0f : ref.samples[std::size_t(f) * ref.channels + c.layout[out]];
                const float have = got[out][std::size_t(f)];
                if (tolerance == 0 ? FloatBits(have) != FloatBits(want) : std::fabs(have - want) > tolerance) {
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
