// The module against libsndfile over a corpus of files from many writers
// (the fuzz seed corpus, and the directory WAVE_DIFFERENTIAL_CORPUS names,
// for example a fuzz campaign's corpus): wherever libsndfile reads a file,
// the module describes it with the same number of frames (for compressed
// files, no more than libsndfile's whole codec blocks hold) and delivers the
// same samples, bit for bit, on every channel it presents.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ketch/feature.h"
#include "reliability_session.h"
#include "sndfile_reader.h"

namespace wave_test {
namespace {

using namespace wave_import;

// The source channel each of the module's outputs carries: the file's own
// order, or for an extensible file whose speaker mask names a speaker for
// every channel, one of them among FL FR FC LFE BL BR, the six-speaker
// layout (front left, front right, back left, back right, centre, LFE),
// each speaker's source being its rank among the mask's bits 0 to 5.
std::vector<int> OutputSources(const Bytes& file, int channels, uint32_t outputs) {
    constexpr uint32_t kSpeakerBits = 0x3FFFF;
    std::vector<int> sources(outputs, -1);
    const auto fmt = FindChunk(file, "fmt ");
    uint32_t mask = 0;
    if (fmt && fmt->size >= 40 && GetU16(file, fmt->bodyOffset) == 0xFFFE)
        mask = GetU32(file, fmt->bodyOffset + 20);
    if ((mask & 0x3F) == 0 || std::popcount(mask & kSpeakerBits) < channels) mask = 0;
    if (channels < 2 || mask <= 3) {
        for (uint32_t c = 0; c < outputs; ++c) sources[c] = int(c) < channels ? int(c) : -1;
        return sources;
    }
    static const int kOutputOfBit[6] = {0, 1, 4, 5, 2, 3};
    int next = 0;
    for (int bit = 0; bit < 6 && next < channels; ++bit) {
        if ((mask >> bit & 1) == 0) continue;
        if (uint32_t(kOutputOfBit[bit]) < outputs) sources[kOutputOfBit[bit]] = next;
        ++next;
    }
    return sources;
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> dirs = {std::string(WAVE_TEST_SOURCE_DIR) + "/fuzz/corpus/wave"};
    if (const char* extra = std::getenv("WAVE_DIFFERENTIAL_CORPUS")) dirs.push_back(extra);
    std::vector<std::string> files;
    for (const std::string& dir : dirs) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ReliabilitySession, EveryFileLibsndfileReadsImportsAsLibsndfileReadsIt) {
    Ketch::Feature::SetMultipleSequences(false);
    const std::vector<std::string> files = CorpusFiles();
    ASSERT_FALSE(files.empty());
    int compared = 0;
    std::ostringstream differences;
    int differing = 0;
    for (const std::string& path : files) {
        // Closed before the module opens the file.
        std::optional<wave_test::SndfileReader> sf(std::in_place, path);
        if (!sf->ok()) continue;
        const SF_INFO sfInfo = sf->info();
        // libsndfile reads the samples it counts; a file whose data it
        // cannot deliver in full is not one it reads. Compressed audio is
        // decoded to 16 bits by the module, so libsndfile's 16-bit decode is
        // the one that compares.
        const int subtype = sfInfo.format & SF_FORMAT_SUBMASK;
        const bool decoded = subtype == SF_FORMAT_IMA_ADPCM || subtype == SF_FORMAT_MS_ADPCM ||
                             subtype == SF_FORMAT_GSM610 || subtype == SF_FORMAT_ALAW ||
                             subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_MPEG_LAYER_I ||
                             subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
        const bool mpeg = subtype == SF_FORMAT_MPEG_LAYER_I || subtype == SF_FORMAT_MPEG_LAYER_II ||
                          subtype == SF_FORMAT_MPEG_LAYER_III;
        std::vector<float> expected;
        int64_t got = 0;
        if (sfInfo.frames > 0 && decoded) {
            const std::vector<int16_t> pcm = sf->Read<int16_t>();
            for (int16_t v : pcm) expected.push_back(v / 32768.0f);
            got = sf->FramesIn(pcm);
        } else if (sfInfo.frames > 0) {
            expected = sf->Read<float>();
            got = sf->FramesIn(expected);
        }
        const bool isWave = (sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                            (sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX;
        sf.reset();
        if (got != sfInfo.frames || !isWave) continue;

        const std::string name = std::filesystem::path(path).filename().string();
        host_app::ImportedFile file(host(), module());
        if (file.Open(path) != resOk || file.Describe(0) != resOk) {
            differences << name << ": libsndfile reads it, the module does not describe it\n";
            ++differing;
            continue;
        }
        ++compared;
        const int64_t frames = file.Info().frameCount;
        // A compressed file's length is its fact chunk's count, which
        // libsndfile rounds up to whole codec blocks: the module's frames
        // are then the first of libsndfile's. Without a fact chunk it is an
        // estimate from the byte rate until the decoder meets the end, and
        // only the frames both deliver compare.
        const Bytes bytes = ReadFile(path);
        const bool compressed = (file.Info().accessFlags & kAccessSequentialOnly) != 0;
        const bool estimated = compressed && !FindChunk(bytes, "fact").has_value();
        const bool lengthDiffers =
            compressed ? !estimated && frames > sfInfo.frames : frames != sfInfo.frames;
        if (lengthDiffers) {
            differences << name << ": " << frames << " frames, libsndfile " << sfInfo.frames << "\n";
            ++differing;
            continue;
        }
        const int64_t common = std::min<int64_t>(frames, sfInfo.frames);
        if (common == 0) continue;
        std::vector<std::vector<float>> out;
        const int32_t result = file.Import(0, uint32_t(common), out);
        if (result != resOk) {
            differences << name << ": import gives " << result << "\n";
            ++differing;
            continue;
        }
        const std::vector<int> sources = OutputSources(bytes, sfInfo.channels, file.Info().channelCount);
        bool same = true;
        for (std::size_t c = 0; c < sources.size() && same; ++c) {
            for (int64_t f = 0; f < common && same; ++f) {
                const float want =
                    sources[c] < 0 ? 0.0f : expected[std::size_t(f) * sfInfo.channels + sources[c]];
                // Both decode MPEG with libmpg123, but each rounds its
                // floats to 16 bits in its own way: a step either side.
                const bool matches = mpeg ? std::fabs(out[c][f] - want) <= 1.0f / 32768
                                          : std::memcmp(&out[c][f], &want, sizeof want) == 0;
                if (!matches) {
                    differences << name << ": output " << c << " frame " << f << " is " << out[c][f]
                                << ", libsndfile " << want << "\n";
                    same = false;
                }
            }
        }
        if (!same) ++differing;
    }
    EXPECT_EQ(differing, 0) << differing << " of " << files.size() << " files differ:\n" << differences.str();
    EXPECT_GT(compared, 0);
    std::printf("compared %d files with libsndfile, of %zu\n", compared, files.size());
}

}  // namespace
}  // namespace wave_test
