// The wavhost tool end to end: files written by sox, described and decoded
// through the module, and compared with what libsndfile reads.
#include <cairo.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <chrono>
#include <thread>
#include <type_traits>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "sndfile_reader.h"
#include "tool_runner.h"
#include "wav_builder.h"
#include "wavhost_tool.h"

namespace {

using Json = nlohmann::json;

using wave_test::Audio;
using wave_test::Output;
using wave_test::ReadWithSndfile;

// The speaker of each channel, as libsndfile reads the channel mask.
std::vector<int> SpeakersOf(const std::string& path) {
    // Opens the file for this one query; a file libsndfile cannot open gives an empty list, which
    // no comparison with a real layout matches.
    wave_test::SndfileReader file(path);
    if (!file.ok()) return {};
    // The command wants a buffer of exactly one int per channel, 24 bytes for six channels. When
    // it reports anything but SF_TRUE, as for a file without a channel mask, the zeros in the
    // buffer mean nothing and are cleared away.
    std::vector<int> map(file.info().channels);
    if (sf_command(file.get(), SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) !=
        SF_TRUE)
        map.clear();
    return map;
}

// The tests share one scratch directory, made before the first test and released after the last,
// so each test gives its files names of its own. A test usually makes a source with Sox, runs
// wavhost through Tool, and takes the expected samples from libsndfile, sox or ffmpeg. Because
// LeftOver searches the whole directory, a temporary file that one test leaves there also fails
// the later tests that look.
class Wavhost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<wave_test::ScratchDir>("wavhost-test");
        ASSERT_TRUE(scratch_->ok());
        dir_ = scratch_->path();
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    // Joins without quoting. Callers put the result in single quotes when it goes into a shell
    // command line and pass it bare to system calls.
    static std::string Path(const std::string& name) { return dir_ + "/" + name; }

    // Runs a shell command line; stdout and stderr come back apart.
    static Output Shell(const std::string& command) {
        return wave_test::RunShell(command, Path("stderr.txt"));
    }

    // Quotes the program path but hands the arguments to the shell as they are. Callers therefore
    // quote their own paths, and can append redirections, as the terminal cases do with " >
    // '...'".
    static Output Tool(const std::string& arguments) {
        return Shell(std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments);
    }

    // A file sox synthesises: one tone per channel, so that channels differ.
    static std::string Sox(const std::string& name, const std::string& format, int channels, int rate,
                           double seconds) {
        // Two channels give " sine 220 sine 440", six go up to 1320 Hz. With a different tone in
        // each channel, swapped or repeated channels show up as sample mismatches.
        std::ostringstream tones;
        for (int c = 0; c < channels; ++c) tones << " sine " << 220 * (c + 1);
        const std::string path = Path(name);
        std::ostringstream command;
        // -R keeps sox's dither repeatable, so the same call gives the same samples. -n means no
        // input file: the audio comes from synth alone, and gain -3 keeps the tones below full
        // scale.
        command << "sox -R -n -r " << rate << " -c " << channels << " " << format << " '" << path
                << "' synth " << seconds << tones.str() << " gain -3";
        const Output made = Shell(command.str());
        // An EXPECT rather than an ASSERT, since a function that returns a value cannot use
        // ASSERT. The path comes back even when sox failed, and the caller's next check fails on
        // it too.
        EXPECT_EQ(made.exitCode, 0) << command.str() << "\n" << made.err;
        return path;
    }

    // sox's own decode of a file to 32-bit float.
    static Audio SoxFloat(const std::string& path) {
        // The reference goes beside the source under a longer name, so it overwrites neither the
        // source nor the ffmpeg reference of the same file.
        const std::string reference = path + ".sox.wav";
        const Output made = Shell("sox -R '" + path + "' -e floating-point -b 32 '" + reference + "'");
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return ReadWithSndfile(reference);
    }

    // ffmpeg's decode of a file to 32-bit float.
    static Audio FfmpegFloat(const std::string& path) {
        const std::string reference = path + ".ffmpeg.wav";
        // -nostdin keeps ffmpeg from reading the test's standard input, and -y lets it replace a
        // reference from an earlier call without asking.
        const Output made =
            Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -c:a pcm_f32le '" + reference + "'");
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return ReadWithSndfile(reference);
    }

    static inline std::unique_ptr<wave_test::ScratchDir> scratch_;
    // A copy of the directory's path, so that static helpers and shell lines can use it without
    // going through scratch_.
    static inline std::string dir_;
};

// A 16-bit stereo 44.1 kHz file of frames frames of silence, sparse on disk:
// long to copy or decode, quick to make. frames * 4 must fit the 32-bit sizes.
bool WriteSparseSilence(const std::string& path, uint32_t frames) {
    // Two channels of 2 bytes make 4 bytes a frame. With the 36 header bytes added below, the
    // largest count that still fits 32 bits is 1073741814 frames; the tests go up to 1000000000.
    const uint32_t dataBytes = frames * 4;
    // A RIFF size leaves out its own 8 bytes of id and size, so the 44-byte header adds 44 - 8 =
    // 36.
    const uint32_t riffBytes = dataBytes + 36;
    // clang-format off
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                          'd', 'a', 't', 'a', 0, 0, 0, 0};
    // clang-format on
    for (int i = 0; i < 4; ++i) {
        // Writes both sizes low byte first. For 100000000 frames the RIFF size is 400000036, or
        // 0x17D78424, which is stored as 24 84 D7 17.
        header[4 + i] = uint8_t(riffBytes >> (8 * i));
        header[40 + i] = uint8_t(dataBytes >> (8 * i));
    }
    // The stream is a temporary that closes at the end of this condition, so the header is on disk
    // before truncate lengthens the file.
    if (!std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header))
        return false;
    // Extending a file leaves a hole that reads as zeros, which is silence in 16-bit PCM. The cast
    // to off_t makes the sum 64-bit where off_t is, so 44 more bytes cannot overflow.
    return truncate(path.c_str(), 44 + off_t(dataBytes)) == 0;
}

// The temporary files a write to target leaves beside it while it runs: the
// tool's own work file, and the copy a trim writes beside whatever path it
// is given.
std::vector<std::string> WorkFilesOf(const std::string& target) {
    // "/tmp/a/out.wav" splits into "/tmp/a/" and "out.wav" and is searched as
    // "/tmp/a/out.wav~*.tmp". Without a slash, npos + 1 wraps to 0, so the directory is empty and
    // the name is the whole target.
    const std::size_t slash = target.rfind('/');
    const std::string dir = target.substr(0, slash + 1);
    const std::string name = target.substr(slash + 1);
    std::vector<std::string> paths;
    // The star also spans a second suffix, so a copy written beside the work file, with a name
    // like out.wav~A.tmp~B.tmp, is found by the same pattern.
    for (const std::string& pattern : {dir + name + "~*.tmp"}) {
        glob_t found{};
        // No match is a nonzero result like any other failure, and leaves the list empty. The
        // zero-initialised glob_t makes globfree valid in that case as well.
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
        }
        globfree(&found);
    }
    return paths;
}

// The temporary file wavhost writes beside target, or "" when there is none.
std::string WorkFileOf(const std::string& target) {
    const std::vector<std::string> found = WorkFilesOf(target);
    // glob sorts its matches, so with several work files this is the first by name.
    return found.empty() ? std::string() : found.front();
}

bool LargerThan(const std::string& path, off_t bytes) {
    struct stat info {};
    // A file that does not exist yet counts as not larger, so a caller can poll for a file before
    // it is created. The comparison is strict: a limit of 44 asks for at least one byte after a
    // plain WAVE header.
    return stat(path.c_str(), &info) == 0 && info.st_size > bytes;
}

// Where InterruptWavhost's run reads and reports, besides its standard
// output.
struct Launch {
    int stdinFd = -1;        // -1: the test's own standard input
    std::string stderrPath;  // empty: the test's own standard error
    int signal = SIGINT;     // what interrupts it
    // When this is set, stdoutPath is not opened at all and callers pass "". The descriptor stays
    // the caller's to close.
    int stdoutFd = -1;       // >= 0: standard output goes there, not to stdoutPath
};

// Runs wavhost with arguments, its standard output into stdoutPath, and
// interrupts it with SIGINT, as Ctrl-C does (or launch.signal), once started() (or
// started(pid)) holds; a run that ends first is not interrupted. The run's
// wait status, none when it could not be started or waited for, or had to
// be killed because it did not end within a minute of the interrupt.
template <class Started>
std::optional<int> InterruptWavhost(std::vector<std::string> arguments, const std::string& stdoutPath,
                                    Started started, const Launch& launch = {}) {
    const std::string tool = std::string(WAVE_TEST_BIN_DIR) + "/wavhost";
    // The first argument of a program is its own name. It has to go in before the pointers are
    // taken below, since inserting moves the strings.
    arguments.insert(arguments.begin(), "wavhost");
    // These pointers refer into the strings of arguments, which must not change from here on. The
    // list is built before the fork, so the child has nothing to allocate, and execv needs the
    // null pointer at its end.
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const int fd = launch.stdoutFd >= 0 ? launch.stdoutFd
                                            : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // dup2 gives a copy without the close-on-exec flag. Pipe ends opened with O_CLOEXEC
        // therefore vanish at execv while standard input and output stay; otherwise wavhost would
        // hold spare ends of its own pipes.
        dup2(fd, STDOUT_FILENO);
        if (!launch.stderrPath.empty()) {
            const int err = open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
        }
        if (launch.stdinFd >= 0) dup2(launch.stdinFd, STDIN_FILENO);
        // wavhost keeps a hang-up or kill its caller ignores ignored, as
        // nohup asks; the run stands as one from a terminal, also where the
        // tests themselves run under nohup.
        signal(launch.signal, SIG_DFL);
        execv(tool.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffered output
        // inherited from the test process, and 127 is what the caller then sees as the exit code.
        _exit(127);
    }
    int status = 0;
    // If the condition does not hold within 60 seconds, the loop ends and the signal is sent
    // anyway, so a test cannot wait here for good.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the child runs and its pid once it has ended. A run that
        // finished before started() held comes back with its normal status, and the caller's check
        // for 130 fails on it.
        if (waitpid(child, &status, WNOHANG) == child) return status;
        // Accepts conditions of both shapes. One that watches a file takes no argument; one that
        // uses BytesReadBy needs the child's pid, which exists only in here.
        if constexpr (std::is_invocable_v<Started, pid_t>) {
            if (started(child)) break;
        } else {
            if (started()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The child has not been waited for yet, so even if it has just ended the pid is still its own
    // and the signal cannot reach another process.
    kill(child, launch.signal);
    // The minute starts afresh for the stop itself, independent of how long the condition took to
    // hold.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return status;
        if (ended < 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The blocking wait after SIGKILL collects the child, so no run outlives its test. Returning
    // nothing keeps a run that ignored the interrupt apart from one that stopped with some status.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}

// The bytes a process has read so far, by its own count; 0 when unknown.
uint64_t BytesReadBy(pid_t pid) {
    // The kernel lists "name: value" pairs here. rchar counts what read calls returned, also from
    // the page cache or a hole, so it grows while a sparse file of silence is read.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    // Also the answer when the process is gone and the file cannot be opened. Callers ask whether
    // the count is above a limit, so unknown means not yet.
    return 0;
}

// Whose float decode a source is compared with.
enum class Reference { kSox, kFfmpeg };

// One row drives both the info and the decode test. name is the file name in the scratch directory
// as well as the trace label, and soxFormat goes into sox's command line as written.
struct Source {
    const char* name;
    const char* soxFormat;
    int channels;
    int rate;
    Reference reference;
};

// Long enough to cross the import's 65536-frame requests, the module's
// 32768-byte blocks and the reader's 1 MiB blocks.
constexpr double kSeconds = 6.5;
// At 6.5 seconds the shortest source in frames is the 32 kHz one with 208000, more than three
// requests of 65536. The 24-bit six-channel one holds 44100 * 18 * 6.5 = 5159700 bytes, more than
// four blocks of 1 MiB.
const Source kSources[] = {
    {"u8-mono.wav", "-b 8 -e unsigned-integer", 1, 48000, Reference::kSox},
    {"s16-stereo.wav", "-b 16", 2, 44100, Reference::kSox},
    {"s24-stereo.wav", "-b 24", 2, 48000, Reference::kSox},
    // sox keeps 25 bits of a 32-bit sample on its way to float; ffmpeg rounds.
    {"s32-mono.wav", "-b 32 -e signed-integer", 1, 32000, Reference::kFfmpeg},
    {"f32-stereo.wav", "-b 32 -e floating-point", 2, 44100, Reference::kSox},
    {"s16-six.wav", "-b 16", 6, 48000, Reference::kSox},  // extensible with mask 0x3F
    {"s24-six.wav", "-b 24", 6, 44100, Reference::kFfmpeg},
};

TEST_F(Wavhost, InfoReportsWhatLibsndfileReads) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        const std::string path = Sox(source.name, source.soxFormat, source.channels, source.rate, kSeconds);
        const Audio expected = ReadWithSndfile(path);
        // The expected values come from libsndfile's reading of the same file, not from the sox
        // arguments, so the two readers are compared on what is really in the header.
        const Output info = Tool("info --json '" + path + "'");
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const Json json = Json::parse(info.out);
        EXPECT_EQ(json["result"], 0);
        EXPECT_EQ(json["channels"], expected.channels);
        EXPECT_EQ(json["sample_rate"], expected.rate);
        EXPECT_EQ(json["frames"], expected.Frames());
        EXPECT_EQ(json["sequential_only"], false);
        EXPECT_EQ(json["file_channels"], expected.channels);
        const bool isFloat = (expected.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
        EXPECT_EQ(json["codec_name"], isFloat ? "IEEE float" : "PCM");
        const int bits = json["bits_per_sample"];
        // Channels times rate times bits per sample: 2 * 44100 * 16 = 1411200. The product is
        // taken in 64 bits.
        EXPECT_EQ(json["bit_rate"], int64_t(expected.rate) * expected.channels * bits);
        if (source.channels == 6) {
            // The file's speakers, and the order the module presents them in.
            EXPECT_EQ(json["file_channel_layout"], "FL FR FC LFE BL BR");
            // The module moves the centre and LFE channels behind the back pair. Decode has to
            // undo this order when it writes a file, which the decode test checks through
            // SpeakersOf.
            EXPECT_EQ(json["channel_layout"], "FL FR BL BR FC LFE");
        }

        // The plain form says the same to a person.
        const Output text = Tool("info '" + path + "'");
        ASSERT_EQ(text.exitCode, 0) << text.err;
        // The label in front and the text behind pin the whole number: 48000 would not pass for
        // 8000, nor 8000 for 80.
        EXPECT_NE(text.out.find("Channels      : " + std::to_string(expected.channels) + " ("),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("Sample rate   : " + std::to_string(expected.rate) + " Hz\n"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("Frames        : " + std::to_string(expected.Frames()) + "\n"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("data"), std::string::npos) << "the chunk list names the data chunk";
    }
}

TEST_F(Wavhost, DecodeEqualsAnIndependentFloatDecode) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        const std::string path = Sox(source.name, source.soxFormat, source.channels, source.rate, kSeconds);
        const std::string out = Path(std::string("decoded-") + source.name);
        const Output decode = Tool("decode '" + path + "' -o '" + out + "'");
        ASSERT_EQ(decode.exitCode, 0) << decode.err;
        EXPECT_TRUE(decode.err.empty()) << "no bar when stderr is not a terminal: " << decode.err;

        const Audio expected = source.reference == Reference::kSox ? SoxFloat(path) : FfmpegFloat(path);
        const Audio got = ReadWithSndfile(out);
        // Float is what decode writes when no --encoding is given.
        EXPECT_EQ(got.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        // The source's own format: WAVE_FORMAT_EXTENSIBLE where it has a
        // channel mask (sox writes one past 16 bits) or more than two channels.
        const int sourceType = ReadWithSndfile(path).format & SF_FORMAT_TYPEMASK;
        // The || binds before the ?:, so either condition selects the extensible type. A 24-bit
        // stereo source from sox is extensible and must stay so, while 16-bit stereo comes out as
        // plain WAV.
        EXPECT_EQ(got.format & SF_FORMAT_TYPEMASK,
                  source.channels > 2 || sourceType == SF_FORMAT_WAVEX ? SF_FORMAT_WAVEX : SF_FORMAT_WAV);
        EXPECT_EQ(got.channels, expected.channels);
        EXPECT_EQ(got.rate, expected.rate);
        if (source.channels == 6) {
            // The output is back in the file's order, with centre and LFE before the back pair,
            // although the module delivers them last. A wrong mask fails here and unmoved samples
            // fail in the comparison below.
            EXPECT_EQ(
                SpeakersOf(out),
                (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                  SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}));
        }
        ASSERT_EQ(got.samples.size(), expected.samples.size());
        std::size_t mismatches = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < got.samples.size(); ++i) {
            // mismatches++ runs only for a differing sample, so first keeps the index of the
            // earliest one. In a stereo file, sample 7 is reported as frame 3, channel 1.
            if (got.samples[i] != expected.samples[i] && mismatches++ == 0) first = i;
        }
        EXPECT_EQ(mismatches, 0u) << "first at sample " << first << " (frame " << first / got.channels
                                  << ", channel " << first % got.channels << "): " << got.samples[first]
                                  << " instead of " << expected.samples[first];
    }
}

TEST_F(Wavhost, DecodeOfARangeIsThatSliceOfTheWhole) {
    const std::string path = Sox("range.wav", "-b 16", 2, 44100, kSeconds);
    const Audio whole = SoxFloat(path);
    struct Range {
        int64_t start;
        int64_t frames;
    };
    // Inside a request, across request and block boundaries, and past the end.
    const Range ranges[] = {{0, 1}, {70000, 100000}, {65535, 2}, {whole.Frames() - 10, 100}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.start << " +" << r.frames);
        const std::string out = Path("range-out.wav");
        const Output decode = Tool("decode '" + path + "' -o '" + out + "' --start " +
                                   std::to_string(r.start) + " --frames " + std::to_string(r.frames));
        ASSERT_EQ(decode.exitCode, 0) << decode.err;
        const Audio got = ReadWithSndfile(out);
        // A range that runs past the end is shortened, not refused; only a start beyond the end is
        // an error, as checked after the loop.
        const int64_t frames = std::min(r.frames, whole.Frames() - r.start);
        ASSERT_EQ(got.Frames(), frames);
        // Samples are interleaved, so frame numbers are doubled for stereo: two frames from 65535
        // are samples 131070 to 131073.
        const std::vector<float> slice(whole.samples.begin() + r.start * 2,
                                       whole.samples.begin() + (r.start + frames) * 2);
        EXPECT_EQ(got.samples, slice);
    }
    const Output past = Tool("decode '" + path + "' -o '" + Path("past.wav") + "' --start " +
                             std::to_string(whole.Frames() + 1));
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_NE(past.err.find("past the end"), std::string::npos) << past.err;
    // A file without frames has nothing past its end: it decodes to another.
    const std::string empty = Path("range-empty.wav");
    ASSERT_EQ(Shell("sox -R '" + path + "' '" + empty + "' trim 0 0").exitCode, 0);
    const std::string emptyOut = Path("range-empty-out.wav");
    // A start equal to the length is refused for a file with audio, as the 8000-frame cases of
    // another test show. An empty file is the exception, because 0 is the only start it has.
    const Output none = Tool("decode '" + empty + "' -o '" + emptyOut + "' --start 0");
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(ReadWithSndfile(emptyOut).Frames(), 0);
}

TEST_F(Wavhost, ASequentialOnlyFileDecodesFromAStartFrameToo) {
    // IMA ADPCM: compressed, so the module reads it from the first frame on.
    const std::string pcm = Sox("ima-source.wav", "-b 16", 2, 22050, 5.0);
    const std::string path = Path("ima.wav");
    ASSERT_EQ(Shell("sox -R '" + pcm + "' -e ima-adpcm '" + path + "'").exitCode, 0);
    const Json info = Json::parse(Tool("info --json '" + path + "'").out);
    // Asserted, because if the module could seek in this file the rest would only repeat the PCM
    // range test.
    ASSERT_EQ(info["sequential_only"], true);
    const Audio reference = SoxFloat(path);

    const std::string out = Path("ima-range.wav");
    // With no seeking, the 70000 frames before the start have to be decoded and dropped. They are
    // more than one 65536-frame request, so the dropping crosses a request boundary.
    const Output decode = Tool("decode '" + path + "' -o '" + out + "' --start 70000 --frames 20000");
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    const Audio got = ReadWithSndfile(out);
    ASSERT_EQ(got.Frames(), 20000);
    // The slice below reads up to frame 90000 of the reference, so its length is checked before
    // the iterators are formed.
    ASSERT_GE(reference.Frames(), 90000);
    const std::vector<float> slice(reference.samples.begin() + 70000 * 2,
                                   reference.samples.begin() + 90000 * 2);
    EXPECT_EQ(got.samples, slice);
}

TEST_F(Wavhost, SplitPresentsEveryChannelAsAMonoStream) {
    // Plain PCM without a channel mask, so the module may split it.
    const std::string path = Sox("four.wav", "-b 16 -t wavpcm", 4, 16000, 1.0);
    const Audio whole = SoxFloat(path);

    const Output info = Tool("info --split --json '" + path + "'");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const Json json = Json::parse(info.out);
    ASSERT_EQ(json["streams"].size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // The last stream carries a different result from the three before it. Both values come
        // with valid channel and frame figures here, so a nonzero result does not mean that a
        // stream is unusable.
        EXPECT_EQ(json["streams"][i]["result"], i < 3 ? 18 : 19);
        EXPECT_EQ(json["streams"][i]["channels"], 1);
        EXPECT_EQ(json["streams"][i]["frames"], whole.Frames());
    }
    // The spaces around the digit make it the number 4 by itself, not part of a longer one.
    EXPECT_NE(json["notice"].get<std::string>().find(" 4 "), std::string::npos) << json["notice"];

    const Output decode = Tool("decode --split '" + path + "' -o '" + Path("four-out.wav") + "'");
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        // With --split one -o name becomes several files: four-out.wav turns into four-out-0.wav
        // up to four-out-3.wav.
        const Audio stream = ReadWithSndfile(Path("four-out-" + std::to_string(c) + ".wav"));
        ASSERT_EQ(stream.channels, 1);
        ASSERT_EQ(stream.Frames(), whole.Frames());
        std::size_t mismatches = 0;
        // Frame f of stream c is sample f * 4 + c of the interleaved whole, so channels written to
        // the wrong file would differ in nearly every sample.
        for (sf_count_t f = 0; f < whole.Frames(); ++f)
            mismatches += stream.samples[f] != whole.samples[f * 4 + c];
        EXPECT_EQ(mismatches, 0u);
    }

    // Without --split the same file is one stream of four channels.
    const Output plain = Tool("info --json '" + path + "'");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(Json::parse(plain.out)["channels"], 4);
}

TEST_F(Wavhost, TrimCopiesTheRangeUnchanged) {
    const std::string path = Sox("trim-in.wav", "-b 16", 2, 44100, kSeconds);
    const std::string out = Path("trim-out.wav");
    const Output trim = Tool("trim '" + path + "' --start 1000 --frames 70000 -o '" + out + "' --json");
    ASSERT_EQ(trim.exitCode, 0) << trim.err;
    const Json json = Json::parse(trim.out);
    EXPECT_EQ(json["result"], 0);
    EXPECT_EQ(json["frames_written"], 70000);
    EXPECT_EQ(json["cancelled"], false);

    const Audio whole = ReadWithSndfile(path);
    const Audio got = ReadWithSndfile(out);
    // Trim keeps the source's 16-bit format, whereas decode without --encoding would turn it into
    // float.
    EXPECT_EQ(got.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    ASSERT_EQ(got.Frames(), 70000);
    // 70000 frames from 1000 end at 71000; both are doubled because the samples are stereo.
    const std::vector<float> slice(whole.samples.begin() + 1000 * 2, whole.samples.begin() + 71000 * 2);
    EXPECT_EQ(got.samples, slice);
}

TEST_F(Wavhost, CtrlCDuringATrimLeavesAValidShorterFile) {
    // A sparse file of 400 MB of silence: long to copy, quick to make.
    const std::string path = Path("long.wav");
    constexpr uint32_t kFrames = 100000000;
    ASSERT_TRUE(WriteSparseSilence(path, kFrames));
    const std::string out = Path("cancelled.wav");
    const std::string report = Path("cancelled.json");
    // Interrupt once the copy, written beside the output until it is
    // complete, has begun receiving audio: the tool's work file beside OUT,
    // and the module's copy beside that.
    const std::optional<int> status = InterruptWavhost(
        {"trim", path, "--start", "0", "--frames", "100000000", "-o", out, "--json"}, report, [&] {
            // Looks at both kinds of work file, since audio may grow in the module's copy while
            // the tool's own file is still empty. More than 44 bytes means that samples have
            // followed the header.
            for (const std::string& work : WorkFilesOf(out)) {
                if (LargerThan(work, 44)) return true;
            }
            return false;
        });
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    // 130 is 128 + 2, the number of SIGINT. Together with WIFEXITED it shows that the tool caught
    // the signal, finished its file and exited by itself.
    EXPECT_EQ(WEXITSTATUS(*status), 130);
    std::ifstream reportFile(report);
    const Json json = Json::parse(reportFile);
    // A cancelled trim is a success with cancelled set, not an error result, so a reader of the
    // report has to look at both fields.
    EXPECT_EQ(json["result"], 0);
    EXPECT_EQ(json["cancelled"], true);
    const int64_t written = json["frames_written"];
    EXPECT_GT(written, 0);
    EXPECT_LT(written, int64_t(kFrames));
    // libsndfile finds a whole file of exactly that length.
    {
        // The block closes libsndfile's handle before the file is removed at the end of the test.
        wave_test::SndfileReader file(out);
        ASSERT_TRUE(file.ok()) << sf_strerror(nullptr);
        // The count in the report and the length in the file's header must agree, so the header
        // has to be completed after the interrupt as well.
        EXPECT_EQ(file.info().frames, written);
    }
    EXPECT_EQ(WorkFilesOf(out), std::vector<std::string>{}) << "the temporary files are gone";
    std::remove(path.c_str());
    std::remove(out.c_str());
}

TEST_F(Wavhost, TimeCodeAndMetadataAreWrittenAndReadBackWithoutTouchingTheAudio) {
    const std::string path = Sox("tagged.wav", "-b 16", 2, 22050, 1.0);
    const Audio before = ReadWithSndfile(path);

    const Output set =
        Tool("timecode '" + path + "' --set 01:02:03:04 '' 'third string' 4 " + std::string(300, 'x'));
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.err.find("string 5 is cut to 255 characters"), std::string::npos) << set.err;
    const Output get = Tool("timecode --json '" + path + "'");
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(Json::parse(get.out)["strings"],
              Json::array({"01:02:03:04", "", "third string", "4", std::string(255, 'x')}));

    const std::string item = Path("item.bin");
    // The explicit length carries the string past its NUL; building it from the literal alone
    // would stop after "name".
    const std::string bytes("name\0with\x01bytes", 15);
    std::ofstream(item, std::ios::binary) << bytes;
    // Any bytes in a chunk item of its own; an INFO text holds no NUL.
    const Output setItem = Tool("meta '" + path + "' --set blob --from '" + item + "'");
    ASSERT_EQ(setItem.exitCode, 0) << setItem.err;
    const std::string back = Path("item-back.bin");
    const Output getItem = Tool("meta '" + path + "' --get blob -o '" + back + "'");
    ASSERT_EQ(getItem.exitCode, 0) << getItem.err;
    std::ifstream backFile(back, std::ios::binary);
    // The stream iterator copies raw bytes, so whitespace and NUL survive, which reading with >>
    // would not allow.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(backFile), {}), bytes);
    const Output hex = Tool("meta '" + path + "' --get blob");
    // Without -o the item is shown as a hex dump. The six bytes are n, a, m, e, the NUL and w, so
    // the dump goes on past the NUL.
    EXPECT_NE(hex.out.find("6e 61 6d 65 00 77"), std::string::npos) << hex.out;

    // An item larger than the host's first buffer is asked for again at its size.
    std::string large(10000, '\0');
    // The alphabet repeats every 26 bytes, so a piece that was lost, doubled or shifted when the
    // buffer grew would break the pattern.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = char('a' + i % 26);
    std::ofstream(item, std::ios::binary) << large;
    ASSERT_EQ(Tool("meta '" + path + "' --set ICMT --from '" + item + "'").exitCode, 0);
    const Output getLarge = Tool("meta '" + path + "' --get ICMT -o '" + back + "'");
    ASSERT_EQ(getLarge.exitCode, 0) << getLarge.err;
    std::ifstream largeBack(back, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(largeBack), {}), large);

    const Output missing = Tool("meta '" + path + "' --get IART");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no such item"), std::string::npos) << missing.err;

    // Read after the edits above, so this covers the time code, the small item and the 10000-byte
    // text together.
    const Audio after = ReadWithSndfile(path);
    EXPECT_EQ(after.samples, before.samples);
}

TEST_F(Wavhost, InfoListsTheChunksAsTheFileHoldsThem) {
    using namespace wave_test;
    const Bytes fmt = Chunk("fmt ", FmtBody(Format{}));
    // Takes 8 + 3 + 1 = 12 bytes in the file, yet its header states 3. The walk must report the
    // stated size and step by the padded one.
    const Bytes odd = Chunk("odd ", Bytes{1, 2, 3});  // padded to 4
    const Bytes name = Chunk("INAM", Bytes{'a', 'b', 0, 0});
    const Bytes info = List("LIST", "INFO", {name});
    const Bytes data = Chunk("data", Bytes(400, 0));
    Bytes file = List("RIFF", "WAVE", {fmt, odd, info, data});
    const Bytes junk = Chunk("junk", Bytes{9, 9});
    // Appended behind the finished RIFF chunk, whose size does not count it, so it has to appear
    // as a second chunk at the top level.
    file.insert(file.end(), junk.begin(), junk.end());
    const std::string path = Path("chunks.wav");
    ASSERT_TRUE(WriteFile(path, file));

    const Output result = Tool("info --json '" + path + "'");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json chunks = Json::parse(result.out)["chunks"];
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0]["id"], "RIFF");
    EXPECT_EQ(chunks[0]["list_type"], "WAVE");
    // The RIFF size covers the 4 bytes of "WAVE" and each inner chunk with its header and padding.
    EXPECT_EQ(chunks[0]["size"], 4 + fmt.size() + odd.size() + info.size() + data.size());
    const Json& inner = chunks[0]["chunks"];
    ASSERT_EQ(inner.size(), 4u);
    // The first chunk starts at 12, after the RIFF header and "WAVE". The following ones add up
    // whole chunks: fmt at 12, odd at 36, LIST at 48 and data at 72.
    const std::size_t fmtAt = 12, oddAt = fmtAt + fmt.size(), listAt = oddAt + odd.size(),
                      dataAt = listAt + info.size();
    EXPECT_EQ(inner[0]["offset"], fmtAt);
    EXPECT_EQ(inner[1]["id"], "odd ");
    EXPECT_EQ(inner[1]["offset"], oddAt);
    EXPECT_EQ(inner[1]["size"], 3);
    EXPECT_EQ(inner[2]["list_type"], "INFO");
    EXPECT_EQ(inner[2]["offset"], listAt);
    EXPECT_EQ(inner[2]["chunks"][0]["id"], "INAM");
    // An offset is counted from the start of the file, also inside a list. INAM follows the 8-byte
    // LIST header and the 4 bytes of "INFO", so it is at 48 + 12 = 60.
    EXPECT_EQ(inner[2]["chunks"][0]["offset"], listAt + 12);
    EXPECT_EQ(inner[3]["id"], "data");
    EXPECT_EQ(inner[3]["offset"], dataAt);
    EXPECT_EQ(chunks[1]["id"], "junk");
    EXPECT_EQ(chunks[1]["offset"], file.size() - junk.size());

    // A size that runs past the file ends the walk there, without wrapping.
    Bytes cut = List("RIFF", "WAVE", {fmt, Chunk("huge", Bytes(16, 0), 0xFFFFFFFF), data}, 0xFFFFFFF0);
    const std::string cutPath = Path("cut.wav");
    ASSERT_TRUE(WriteFile(cutPath, cut));
    const Output cutInfo = Tool("info --json '" + cutPath + "'");
    const Json cutChunks = Json::parse(cutInfo.out)["chunks"];
    ASSERT_EQ(cutChunks.size(), 1u);
    EXPECT_EQ(cutChunks[0]["truncated"], true);
    // Only fmt and huge are listed. The data chunk does follow in the bytes, but it lies within
    // the stated size of huge and so is not a chunk of its own.
    ASSERT_EQ(cutChunks[0]["chunks"].size(), 2u);
    EXPECT_EQ(cutChunks[0]["chunks"][1]["id"], "huge");
    EXPECT_EQ(cutChunks[0]["chunks"][1]["size"], 0xFFFFFFFFu);
    EXPECT_EQ(cutChunks[0]["chunks"][1]["truncated"], true);
}

std::string ReadBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty string. Binary mode and the stream iterator
    // keep the bytes as they are.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Temporary files wavhost left in a directory.
std::vector<std::string> LeftOver(const std::string& directory) {
    // Returns the names rather than a yes or no, so that a failed comparison with the empty list
    // prints what was left. The star after .tmp also takes in a file named after a work file with
    // something added.
    glob_t found{};
    std::vector<std::string> paths;
    if (glob((directory + "/*~wavhost-*.tmp*").c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.push_back(found.gl_pathv[i]);
    }
    globfree(&found);
    return paths;
}

TEST_F(Wavhost, WritingCommandsNeverDestroyWhatTheyDidNotCreate) {
    const std::string source = Sox("keep-src.wav", "-b 16", 2, 8000, 1.0);
    const std::string ima = Path("keep-ima.wav");
    ASSERT_EQ(Shell("sox -R '" + source + "' -e ima-adpcm '" + ima + "'").exitCode, 0);
    const std::string empty = Path("keep-empty.wav");
    ASSERT_EQ(Shell("sox -R '" + source + "' '" + empty + "' trim 0 0").exitCode, 0);
    const std::string precious = "precious bytes, not audio";
    const std::string fifo = Path("keep.fifo");
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here. The
    // refusal therefore has to come from looking at the file's type, not from opening it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string directory = Path("keep.dir");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string target = Path("keep-target.wav");

    struct Case {
        std::string arguments;  // TARGET stands for the precious regular file
        int exitCode;
        std::string message;
    };
    // The sources hold 8000 frames, so the last valid start is 7999. At 8000 decode calls the
    // start past the end, while trim says that the range holds no frames. The INAM case names a
    // directory as output and still reports the missing item, so the item is looked up first.
    const Case cases[] = {
        {"decode '" + source + "' -o '" + fifo + "'", 1, "it is a FIFO, not a regular file"},
        {"decode '" + source + "' -o /dev/full", 1, "will not write /dev/full: it is a character device"},
        {"decode '" + source + "' -o '" + directory + "'", 1, "it is a directory, not a regular file"},
        {"trim '" + source + "' --start 0 --frames 10 -o '" + fifo + "'", 1, "it is a FIFO"},
        {"meta '" + source + "' --get INAM -o '" + directory + "'", 1, "no such item"},
        {"decode '" + source + "' -o TARGET --start 8001", 1, "--start 8001 is past the end (8000 frames)"},
        {"decode '" + source + "' -o TARGET --start 8000", 1, "--start 8000 is past the end (8000 frames)"},
        {"decode '" + empty + "' -o TARGET --start 1", 1, "--start 1 is past the end (0 frames)"},
        {"trim '" + source + "' --start 8001 --frames 10 -o TARGET", 1,
         "--start 8001 is past the end (8000 frames)"},
        {"trim '" + source + "' --start 8000 --frames 10 -o TARGET", 1, "the range holds no frames"},
        {"trim '" + ima + "' --start 0 --frames 10 -o TARGET", 1, "compressed audio cannot be copied"},
        {"decode '" + fifo + "x' -o TARGET", 1, "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string arguments = c.arguments;
        // TARGET is six characters long and gives way to the quoted path. Cases without the word
        // run as they are, and the file must stay intact for them too.
        if (const std::size_t at = arguments.find("TARGET"); at != std::string::npos) {
            arguments.replace(at, 6, "'" + target + "'");
        }
        SCOPED_TRACE(arguments);
        // Written afresh for each case, so damage done by one case does not show up as the failure
        // of the next.
        std::ofstream(target, std::ios::binary) << precious;
        const Output result = Tool(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(ReadBytes(target), precious);
        struct stat status {};
        // The kind of file is checked, not merely its presence: a finished output renamed onto the
        // FIFO's path would leave a regular file there.
        EXPECT_TRUE(stat(fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
        EXPECT_TRUE(stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
    struct stat device {};
    EXPECT_TRUE(stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode)) << "the device is still there";
    // Permissions bind everyone but root.
    if (geteuid() != 0) {
        const std::string locked = Path("keep-locked.wav");
        std::ofstream(locked) << precious;
        chmod(locked.c_str(), 0);
        const Output denied = Tool("info '" + locked + "'");
        EXPECT_EQ(denied.exitCode, 1);
        EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
    }
    // A failed metadata change leaves the file byte for byte as it was.
    const std::string before = ReadBytes(source);
    const std::string item = Path("keep-item.bin");
    std::ofstream(item, std::ios::binary) << "xyz";
    // The audio itself is no item that can be set. The message and the unchanged bytes show that
    // the refusal comes before anything in the file is replaced.
    const Output refused = Tool("meta '" + source + "' --set data --from '" + item + "'");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("the old item stays"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadBytes(source), before);
    EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
}

TEST_F(Wavhost, OutputThroughALinkReplacesTheFileItNames) {
    const std::string source = Sox("link-src.wav", "-b 16", 2, 8000, 1.0);
    const std::string real = Path("link-real.wav");
    const std::string link = Path("link.wav");
    std::ofstream(real) << "old";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const Output decode = Tool("decode '" + source + "' -o '" + link + "'");
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    struct stat status {};
    // lstat looks at the link itself, where stat would follow it. An output renamed over the name
    // that was given would turn the link into a regular file and leave the old text in the real
    // one.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadWithSndfile(real).Frames(), 8000);
}

TEST_F(Wavhost, DashMeansStandardInputAndOutput) {
    const std::string source = Sox("dash-src.wav", "-b 16", 2, 8000, 1.0);
    const std::string piped = Path("dash-piped.wav");
    // Here both ends are pipes, which cannot seek. The exit code belongs to the last cat in the
    // pipeline, so the empty stderr and the equal samples are what speak for wavhost.
    const Output decode = Shell("cat '" + source + "' | '" + std::string(WAVE_TEST_BIN_DIR) +
                                "/wavhost' decode - -o - | cat > '" + piped + "'");
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_TRUE(decode.err.empty()) << decode.err;
    EXPECT_EQ(ReadWithSndfile(piped).samples, SoxFloat(source).samples);

    const Output trim =
        Shell("'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' trim - --start 100 --frames 50 -o - < '" +
              source + "' > '" + piped + "'");
    ASSERT_EQ(trim.exitCode, 0) << trim.err;
    EXPECT_EQ(ReadWithSndfile(piped).Frames(), 50);

    const Output info =
        Shell("'" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' info --json - < '" + source + "'");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(Json::parse(info.out)["frames"], 8000);
    EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
}

TEST_F(Wavhost, ItemsTooLargeForTheProcessAreRefusedWithTheirSize) {
    // A sparse file whose data chunk is 2.7 GB.
    using namespace wave_test;
    const std::string huge = Path("huge-item.wav");
    // Above the largest signed 32-bit number, 2147483647, but still within an unsigned one, so the
    // size is valid in a WAVE header.
    constexpr uint32_t kDataBytes = 2700000000u;
    {
        // The data chunk gets a header with the large size and no body. The RIFF size counts
        // "WAVE", the 24-byte fmt chunk, the data header and the stated bytes: 4 + 24 + 8 +
        // 2700000000.
        Bytes file =
            List("RIFF", "WAVE", {Chunk("fmt ", FmtBody(Format{})), Chunk("data", Bytes{}, kDataBytes)},
                 4 + 24 + 8 + kDataBytes);
        ASSERT_TRUE(WriteFile(huge, file));
        // The body is added as a hole, so the sizes in the header agree with the file's length and
        // the refusal is about the item, not about a cut file.
        ASSERT_EQ(truncate(huge.c_str(), off_t(file.size()) + kDataBytes), 0);
    }
    const std::string item = Path("huge-item.bin");
    const Output get = Tool("meta '" + huge + "' --get data -o '" + item + "'");
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_NE(get.err.find("the item is 2700000000 bytes"), std::string::npos) << get.err;
    struct stat status {};
    // A failing stat means that the file was not created: the size is checked before the output is
    // made.
    EXPECT_NE(stat(item.c_str(), &status), 0) << "no output for a refused item";

    const std::string big = Path("huge-from.bin");
    ASSERT_EQ(Shell("truncate -s 300M '" + big + "'").exitCode, 0);
    const std::string small = Sox("huge-target.wav", "-b 16", 1, 8000, 0.1);
    const std::string before = ReadBytes(small);
    const Output set = Tool("meta '" + small + "' --set xtra --from '" + big + "'");
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find("wavhost passes items of up to"), std::string::npos) << set.err;
    EXPECT_EQ(ReadBytes(small), before);
    std::remove(huge.c_str());
    std::remove(big.c_str());
}

// Runs wavhost with standard output a pipe whose reader is already gone and
// stderr into errPath; the wait status, none when it could not be run.
std::optional<int> RunWithoutReader(std::vector<std::string> arguments, const std::string& errPath) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    // With the read end closed before the start, the first write to the pipe already finds no
    // reader. The write end is kept open until the run is over, and O_CLOEXEC keeps the child from
    // holding more than its standard output.
    close(ends[0]);
    // The condition never holds, so the run is left to end by itself; only after the 60-second
    // limit would a SIGINT be sent.
    const std::optional<int> status = InterruptWavhost(
        std::move(arguments), "", [] { return false; }, Launch{-1, errPath, SIGINT, ends[1]});
    close(ends[1]);
    return status;
}

TEST_F(Wavhost, AReaderThatGoesAwayEndsTheCommandQuietly) {
    const std::string source = Sox("pipe-src.wav", "-b 16", 2, 44100, 3.0);
    // In a subshell, so that wavhost's stderr is the one Shell collects; its
    // exit code comes out on descriptor 3.
    const Output cut =
        Shell("((TMPDIR='" + dir_ + "' '" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' decode '" + source +
              "' -o -; echo $? >&3) | head -c 100 > /dev/null) 3>&1");
    // 141 is 128 + 13, the number of SIGPIPE, which is what a shell reports for a program ended by
    // that signal.
    EXPECT_EQ(cut.out, "141\n");
    EXPECT_EQ(cut.err, "");
    EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});

    // Every command that writes standard output, its reader gone before the
    // first byte.
    const std::string messages = Path("pipe-err.txt");
    const std::vector<std::vector<std::string>> runs = {
        {"decode", source, "-o", "-"},
        {"trim", source, "--start", "0", "--frames", "100000", "-o", "-"},
        {"waveform", source, "--format", "svg", "-o", "-"},
        {"meta", source, "--get", "data", "-o", "-"},
        {"meta", source, "--get", "fmt "},
        {"info", source},
        {"info", "--json", source},
        {"types", "--json"},
    };
    // Set in the test process because execv passes its environment on. Temporary files then land
    // in the directory that LeftOver searches.
    setenv("TMPDIR", dir_.c_str(), 1);
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0] + " " + arguments.back());
        const std::optional<int> status = RunWithoutReader(arguments, messages);
        ASSERT_TRUE(status.has_value());
        // The tool exits with 141 itself instead of being ended by SIGPIPE, so it still has the
        // chance to remove its temporary files, which is checked below.
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 141);
        // Not a word from wavhost (under the leak checker, a drawing run's
        // stderr lists the suppressed caches of the font library).
        EXPECT_EQ(ReadBytes(messages).find("wavhost"), std::string::npos) << ReadBytes(messages);
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
    unsetenv("TMPDIR");
}

// Standard output that cannot take the bytes (a full disk behind a
// redirection) is a failure with its reason, never a success.
TEST_F(Wavhost, StandardOutputThatCannotBeWrittenIsAFailure) {
    const std::string source = Sox("full-src.wav", "-b 16", 2, 44100, 1.0);
    const std::vector<std::string> runs = {
        "decode '" + source + "' -o -",       "trim '" + source + "' --start 0 --frames 1000 -o -",
        "meta '" + source + "' --get 'fmt '", "info '" + source + "'",
        "info --json '" + source + "'",       "types --json",
    };
    for (const std::string& arguments : runs) {
        SCOPED_TRACE(arguments);
        // /dev/full can be opened but fails writes with "No space left on device". The error thus
        // appears while writing, even for commands that print just a few lines.
        const Output run = Shell("TMPDIR='" + dir_ + "' '" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' " +
                                 arguments + " > /dev/full");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("standard output: No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
}

TEST_F(Wavhost, DecodeWritesTheEncodingAskedFor) {
    struct Case {
        const char* encoding;
        int subformat;
    };
    // Pairs the option's word with the sub-format libsndfile must report for the file.
    const Case cases[] = {{"s16", SF_FORMAT_PCM_16},
                          {"s24", SF_FORMAT_PCM_24},
                          {"s32", SF_FORMAT_PCM_32},
                          {"f32", SF_FORMAT_FLOAT}};
    for (const char* sourceBits : {"16", "24"}) {
        const std::string source =
            Sox(std::string("enc-") + sourceBits + ".wav", std::string("-b ") + sourceBits, 2, 44100, 2.0);
        const Audio reference = ReadWithSndfile(source);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sourceBits) + " -> " + c.encoding);
            const std::string out = Path(std::string("enc-out-") + c.encoding + ".wav");
            const Output decode = Tool("decode '" + source + "' -o '" + out + "' --encoding " + c.encoding);
            ASSERT_EQ(decode.exitCode, 0) << decode.err;
            const Audio got = ReadWithSndfile(out);
            EXPECT_EQ(got.format & SF_FORMAT_SUBMASK, c.subformat);
            // Every encoding at least as wide as the source holds it exactly.
            if (std::string(sourceBits) == "16" || std::string(c.encoding) != "s16") {
                // Holds for 24-bit samples in f32 too, because a 32-bit float has 24 bits of
                // precision.
                EXPECT_EQ(got.samples, reference.samples);
            } else {
                ASSERT_EQ(got.samples.size(), reference.samples.size());
                // Looks at every 997th sample, 177 of the 176400. The odd step lands on the left
                // and the right channel in turn, and the tolerance is one step of a 16-bit sample.
                for (std::size_t i = 0; i < got.samples.size(); i += 997) {
                    EXPECT_NEAR(got.samples[i], reference.samples[i], 1.0 / 32768);
                }
            }
        }
    }
    // Neither file exists. The exit code 2 shows that the option is checked before any file is
    // opened.
    const Output bad = Tool("decode a.wav -o b.wav --encoding u8");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--encoding"), std::string::npos) << bad.err;
}

TEST_F(Wavhost, CtrlCDuringADecodeKeepsTheFramesSoFarInAValidFile) {
    // A sparse file of 400 MB of silence: long to decode, quick to make.
    const std::string path = Path("long-decode.wav");
    constexpr uint32_t kFrames = 100000000;
    ASSERT_TRUE(WriteSparseSilence(path, kFrames));
    const std::string out = Path("interrupted.wav");
    const std::optional<int> status =
        InterruptWavhost({"decode", path, "-o", out, "-e", "s16"}, "/dev/null", [&] {
            // Waits for more than 1 MiB of output, some 262000 of the 100000000 frames, so the
            // interrupt falls well inside the decode.
            const std::string work = WorkFileOf(out);
            return !work.empty() && LargerThan(work, 1 << 20);
        });
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 130);
    {
        wave_test::SndfileReader file(out);
        // The file must open under its final name, so the interrupted decode has completed the
        // header and moved its work file into place.
        ASSERT_TRUE(file.ok()) << sf_strerror(nullptr);
        EXPECT_GT(file.info().frames, 0);
        EXPECT_LT(file.info().frames, sf_count_t(kFrames));
    }
    EXPECT_EQ(WorkFileOf(out), "");
    std::remove(path.c_str());
    std::remove(out.c_str());
}

TEST_F(Wavhost, CtrlCWithStandardOutputAsOutputSaysOnStderrHowFarItCame) {
    // A sparse file of 400 MB of silence: long to copy or decode, quick to make.
    const std::string path = Path("long-piped.wav");
    constexpr uint32_t kFrames = 100000000;
    ASSERT_TRUE(WriteSparseSilence(path, kFrames));
    const std::string piped = Path("long-piped-out.wav");
    const std::string messages = Path("long-piped-err.txt");
    const std::vector<std::vector<std::string>> runs = {
        {"decode", path, "-o", "-", "-e", "s16"},
        {"trim", path, "--start", "0", "--frames", std::to_string(kFrames), "-o", "-"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0]);
        // Standard output has no work file beside it to watch, so progress is judged by the bytes
        // read. 64 MiB is about 16.8 million of the 100 million frames, far more than starting up
        // reads.
        const std::optional<int> status = InterruptWavhost(
            arguments, piped, [](pid_t pid) { return BytesReadBy(pid) > (uint64_t(64) << 20); },
            Launch{-1, messages});
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 130);
        sf_count_t frames = 0;
        {
            wave_test::SndfileReader file(piped);
            ASSERT_TRUE(file.ok()) << sf_strerror(nullptr);
            frames = file.info().frames;
        }
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, sf_count_t(kFrames));
        // The number in the message is compared with the length libsndfile finds in the output, so
        // the two cannot drift apart.
        EXPECT_NE(ReadBytes(messages).find("interrupted: " + std::to_string(frames) + " of " +
                                           std::to_string(kFrames) + " frames written to standard output"),
                  std::string::npos)
            << ReadBytes(messages);
        std::remove(piped.c_str());
    }
    std::remove(path.c_str());
}

TEST_F(Wavhost, CtrlCWhileTheOutputGoesToAReaderThatWaitsStopsTheCopy) {
    const std::string source = Sox("slow-reader-src.wav", "-b 16", 2, 44100, 2.0);
    const std::string spoolDir = Path("slow-reader-tmp");
    ASSERT_EQ(mkdir(spoolDir.c_str(), 0755), 0);
    const std::string messages = Path("slow-reader-err.txt");
    // Each output is larger than a pipe holds.
    const std::vector<std::vector<std::string>> runs = {
        {"decode", source, "-o", "-"},
        {"trim", source, "--start", "0", "--frames", "88200", "-o", "-"},
        {"meta", source, "--get", "data", "-o", "-"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0]);
        // A reader that keeps the pipe open and reads nothing.
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        setenv("TMPDIR", spoolDir.c_str(), 1);
        const std::optional<int> status = InterruptWavhost(
            arguments, "",
            [&] {
                // FIONREAD gives the bytes waiting in the pipe. Once there are some, wavhost has
                // begun to write, and since nobody reads, it can only fill the pipe and wait.
                int pending = 0;
                return ioctl(ends[0], FIONREAD, &pending) == 0 && pending > 0;
            },
            Launch{-1, messages, SIGINT, ends[1]});
        // The environment and the pipe are put back before the first ASSERT, which would leave the
        // function early and pass them on to later tests.
        unsetenv("TMPDIR");
        close(ends[0]);
        close(ends[1]);
        ASSERT_TRUE(status.has_value()) << "it went on waiting for its reader";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 130);
        EXPECT_NE(ReadBytes(messages).find("interrupted while writing standard output"), std::string::npos)
            << ReadBytes(messages);
        // TMPDIR points to a directory used for nothing else, so a file of whatever name left
        // there is noticed.
        EXPECT_TRUE(std::filesystem::is_empty(spoolDir)) << "the work file is removed";
    }
}

TEST_F(Wavhost, AKillOrHangUpStopsLikeCtrlCAndLeavesNoTemporaryFile) {
    // A sparse file of 400 MB of silence: long to copy or decode, quick to make.
    const std::string path = Path("long-killed.wav");
    constexpr uint32_t kFrames = 100000000;
    ASSERT_TRUE(WriteSparseSilence(path, kFrames));
    // A trim copies bytes without converting them and so outruns the signal on
    // a busy machine: 4 GB for it, of which it copies a sixtieth before the signal.
    const std::string longest = Path("longest-killed.wav");
    constexpr uint32_t kTrimFrames = 1000000000;
    ASSERT_TRUE(WriteSparseSilence(longest, kTrimFrames));
    const std::string wav = Path("killed.wav");
    const std::string png = Path("killed.png");
    struct Case {
        std::vector<std::string> arguments;
        int signal;
        std::string output;
        bool kept;  // the frames so far, as after Ctrl-C
        uint32_t frames;
    };
    // The two copying commands keep the frames done so far in a valid file. A picture of part of
    // the audio would mislead, so waveform is expected to leave no file.
    const Case cases[] = {
        {{"decode", path, "-o", wav, "-e", "s16"}, SIGTERM, wav, true, kFrames},
        {{"trim", longest, "--start", "0", "--frames", std::to_string(kTrimFrames), "-o", wav},
         SIGHUP,
         wav,
         true,
         kTrimFrames},
        {{"waveform", path, "-o", png}, SIGTERM, png, false, kFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.signal));
        // Decode and trim share one output name, so a file left by one must not pass for the
        // result of the other.
        std::remove(c.output.c_str());
        const std::optional<int> status = InterruptWavhost(
            c.arguments, "/dev/null", [](pid_t pid) { return BytesReadBy(pid) > (uint64_t(64) << 20); },
            Launch{-1, Path("killed-err.txt"), c.signal});
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
        // 143 for SIGTERM and 129 for SIGHUP. WIFEXITED above makes sure that the tool exits with
        // this code rather than dying from the signal, which would skip the cleanup.
        EXPECT_EQ(WEXITSTATUS(*status), 128 + c.signal);
        EXPECT_EQ(WorkFilesOf(c.output), std::vector<std::string>{});
        if (c.kept) {
            wave_test::SndfileReader file(c.output);
            ASSERT_TRUE(file.ok()) << sf_strerror(nullptr);
            EXPECT_GT(file.info().frames, 0);
            EXPECT_LT(file.info().frames, sf_count_t(c.frames));
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.output));
        }
        std::remove(c.output.c_str());
    }
    std::remove(path.c_str());
    std::remove(longest.c_str());
}

TEST_F(Wavhost, CtrlCWhileEveryFrameIsReadWritesNothing) {
    // A sparse file of 4 GB of silence: long to read, quick to make.
    const std::string path = Path("long-scan.wav");
    ASSERT_TRUE(WriteSparseSilence(path, 1000000000));
    const std::string picture = Path("scan.png");
    const std::string report = Path("scan.txt");
    const std::string messages = Path("scan-err.txt");
    const std::vector<std::vector<std::string>> runs = {
        {"waveform", path, "-o", picture},
        {"info", "--levels", path},
        {"info", "--levels", "--json", path},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        // Well inside the samples: the header and the module are read by then.
        const std::optional<int> status = InterruptWavhost(
            arguments, report, [](pid_t pid) { return BytesReadBy(pid) > (uint64_t(256) << 20); },
            Launch{-1, messages});
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 130);
        // The report file is opened and emptied by InterruptWavhost for each run, so text in it
        // can only come from the run just ended.
        EXPECT_EQ(ReadBytes(report), "") << "nothing measured from the part read";
        EXPECT_NE(ReadBytes(messages).find("interrupted"), std::string::npos) << ReadBytes(messages);
        EXPECT_FALSE(std::filesystem::exists(picture));
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
    std::remove(path.c_str());
}

TEST_F(Wavhost, CtrlCWhileStandardInputIsCopiedStopsThere) {
    const std::string source = Sox("spool-src.wav", "-b 16", 2, 8000, 1.0);
    // 4096 bytes hold a complete header and some audio, and they fit into a pipe's buffer, so the
    // write below returns before wavhost has started.
    const std::string part = ReadBytes(source).substr(0, 4096);
    const std::string spoolDir = Path("spool-tmp");
    ASSERT_EQ(mkdir(spoolDir.c_str(), 0755), 0);
    const std::string out = Path("spool-out.png");
    const std::string messages = Path("spool-err.txt");
    const std::string before = ReadBytes(source);
    const std::vector<std::vector<std::string>> runs = {
        {"decode", "-", "-o", out},
        {"waveform", "-", "-o", out},
        {"info", "-"},
        {"meta", source, "--set", "INAM", "--from", "-"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0]);
        // A writer that has sent part of a file and keeps the pipe open.
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(write(ends[1], part.data(), part.size()), ssize_t(part.size()));
        // The moment the pipe was first seen empty. It is declared inside the loop so that each
        // run measures its own wait.
        std::optional<std::chrono::steady_clock::time_point> drained;
        setenv("TMPDIR", spoolDir.c_str(), 1);
        const std::optional<int> status = InterruptWavhost(
            arguments, Path("spool.txt"),
            [&] {
                int pending = 0;
                // Bytes still in the pipe mean that wavhost has not read the whole part yet. Once
                // it is empty a further 200 ms must pass, and since the write end stays open there
                // is no end of input, so the next read blocks.
                if (ioctl(ends[0], FIONREAD, &pending) != 0 || pending > 0) return false;
                const auto now = std::chrono::steady_clock::now();
                if (!drained) drained = now;
                // By then it waits for more.
                return now - *drained > std::chrono::milliseconds(200);
            },
            Launch{ends[0], messages});
        unsetenv("TMPDIR");
        close(ends[0]);
        close(ends[1]);
        ASSERT_TRUE(status.has_value()) << "it went on waiting for standard input";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 130);
        EXPECT_NE(ReadBytes(messages).find("interrupted while reading standard input"), std::string::npos)
            << ReadBytes(messages);
        EXPECT_FALSE(std::filesystem::exists(out));
        // For the meta run this shows that an item which never arrived in full does not touch the
        // file it was meant for.
        EXPECT_EQ(ReadBytes(source), before);
        EXPECT_TRUE(std::filesystem::is_empty(spoolDir)) << "the copy of standard input is removed";
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
}

TEST_F(Wavhost, InfoNamesWhatAFileIs) {
    const std::string pcm = Sox("kind-src.wav", "-b 16", 2, 8000, 1.0);
    struct Case {
        std::string name;
        std::string command;  // makes Path(name) from pcm
        std::string kind;     // the words that name it in a refusal
        std::string shown;    // what names it whether refused or described
    };
    // kind is tested only when info refuses the file. Only the RF64 row has different texts for
    // the two, since its name appears as plain "RF64" when the file is described.
    const Case cases[] = {
        {"kind-rf64.wav", "ffmpeg -nostdin -v error -y -i '" + pcm + "' -rf64 always", "an RF64 file",
         "RF64"},
        {"kind.w64", "ffmpeg -nostdin -v error -y -i '" + pcm + "'", "a Wave64 file", "a Wave64 file"},
        {"kind-rifx.wav", "sox '" + pcm + "' -t wav -B", "a big-endian RIFX file", "a big-endian RIFX file"},
        {"kind-aiff.aif", "sox '" + pcm + "'", "an AIFF file", "an AIFF file"},
        {"kind-mp3.wav", "ffmpeg -nostdin -v error -y -i '" + pcm + "' -c:a libmp3lame", "MPEG layer 3",
         "MPEG layer 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        ASSERT_EQ(Shell(c.command + " '" + path + "'").exitCode, 0) << c.command;
        const Output info = Tool("info '" + path + "'");
        // Refused or described, the file is named for what it is.
        EXPECT_NE((info.out + info.err).find(c.shown), std::string::npos) << info.out << info.err;
        // The table does not fix whether the module reads a format. Either outcome passes,
        // provided that the name is there and that a refusal by info is followed by the same
        // refusal from decode.
        if (info.exitCode != 0) {
            EXPECT_EQ(info.exitCode, 1);
            EXPECT_NE(info.err.find(" is " + c.kind), std::string::npos) << info.err;
            // decode refuses it in the same words.
            const Output decode = Tool("decode '" + path + "' -o '" + Path("kind-out.wav") + "'");
            EXPECT_EQ(decode.exitCode, 1);
            EXPECT_NE(decode.err.find(" is " + c.kind), std::string::npos) << decode.err;
        }
    }
    // An extensible file whose sub-format GUID belongs to no WAVE format.
    using namespace wave_test;
    Bytes fmt = FmtBody(Format{});
    // 0xFFFE, stored low byte first, is the format tag of WAVE_FORMAT_EXTENSIBLE. The resize below
    // leaves the 16 basic bytes, so that the extension starts where its size field belongs.
    fmt[0] = 0xFE, fmt[1] = 0xFF;
    fmt.resize(16);
    // The first 8 bytes are the extension size 22, the valid bits 16 and the channel mask 3; the
    // sub-format GUID is the remaining 16.
    const Bytes extension = {22,   0,    16,   0,    3,    0,    0,    0,    0x11, 0x22, 0x33, 0x44,
                             0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    fmt.insert(fmt.end(), extension.begin(), extension.end());
    const std::string odd = Path("kind-guid.wav");
    ASSERT_TRUE(WriteFile(odd, List("RIFF", "WAVE", {Chunk("fmt ", fmt), Chunk("data", Bytes(400, 0))})));
    const Output guid = Tool("info '" + odd + "'");
    // The first three fields of a GUID are stored low byte first, so 11 22 33 44 reads as
    // 44332211, 55 66 as 6655 and 77 88 as 8877. The last eight bytes appear in file order.
    EXPECT_NE((guid.out + guid.err)
                  .find("WAVE_FORMAT_EXTENSIBLE with sub-format 44332211-6655-8877-99AA-BBCCDDEEFF00"),
              std::string::npos)
        << guid.out << guid.err;

    // The module's reading of MP3 in WAV: its codec by name, decoded to 16-bit.
    const Json mp3 = Json::parse(Tool("info --json '" + Path("kind-mp3.wav") + "'").out);
    // Uses the file that the loop above made, so its row in the table has to stay.
    EXPECT_EQ(mp3["codec_name"], "MPEG layer 3");
    EXPECT_EQ(mp3["codec_tag"], 0x55);
}

TEST_F(Wavhost, AHeaderThatDisagreesWithTheFileSizeIsAWarning) {
    const std::string whole = Sox("cut-src.wav", "-b 16", 2, 8000, 1.0);
    const std::string cut = Path("cut-short.wav");
    // One second of 16-bit stereo at 8000 Hz is 32000 bytes of audio, and the header goes on
    // stating that after the file is cut to 20000 bytes.
    ASSERT_EQ(Shell("head -c 20000 '" + whole + "' > '" + cut + "'").exitCode, 0);
    // Every command that reads the audio says why it has fewer frames.
    const std::vector<std::string> commands = {"info", "info --levels",
                                               "decode -o '" + Path("cut-out.wav") + "'",
                                               "trim --start 0 --frames 10 -o '" + Path("cut-out.wav") + "'",
                                               "waveform -o '" + Path("cut-out.png") + "'"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const Output warned = Tool(command + " '" + cut + "'");
        // A short file is a warning and not a failure: the command does its work on the audio that
        // is there.
        EXPECT_EQ(warned.exitCode, 0) << warned.err;
        EXPECT_NE(warned.err.find("warning: " + cut + ": the data chunk states 32000 bytes, the file holds"),
                  std::string::npos)
            << warned.err;
        const Output clean = Tool(command + " '" + whole + "'");
        EXPECT_EQ(clean.exitCode, 0);
        EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;
        // Under the leak checker a drawing run's stderr also lists the
        // suppressed caches of the font library.
        if (command.rfind("waveform", 0) != 0) {
            EXPECT_TRUE(clean.err.empty()) << clean.err;
        }
    }
}

TEST_F(Wavhost, InfoDescribesSeveralFilesAndFailsIfAnyFailed) {
    const std::string a = Sox("many-a.wav", "-b 16", 1, 8000, 0.5);
    const std::string b = Sox("many-b.wav", "-b 24", 2, 16000, 0.25);
    const std::string missing = Path("many-missing.wav");
    // The missing file stands in the middle, so the test sees that the file after it is still
    // described and that the results keep the order of the arguments.
    const Output json = Tool("info --json '" + a + "' '" + missing + "' '" + b + "'");
    EXPECT_EQ(json.exitCode, 1);
    const Json list = Json::parse(json.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["frames"], 4000);
    // The failed file keeps its place in the array as an object with an error, so entry i belongs
    // to argument i.
    EXPECT_TRUE(list[1].contains("error"));
    // The same count as the first file, from 0.25 seconds at 16000 Hz instead of 0.5 at 8000; the
    // rate below tells the two apart.
    EXPECT_EQ(list[2]["frames"], 4000);
    EXPECT_EQ(list[2]["sample_rate"], 16000);
    EXPECT_NE(json.err.find("No such file or directory"), std::string::npos) << json.err;

    const Output text = Tool("info '" + a + "' '" + b + "'");
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("File          : " + a), std::string::npos);
    EXPECT_NE(text.out.find("\n\nFile          : " + b), std::string::npos) << "one block per file";
}

TEST_F(Wavhost, NamesThatAreNotUtf8PassByteForByte) {
    // Latin-1 names, as older systems and archives leave them.
    const std::string source = Sox("caf\xE9.wav", "-b 16", 2, 8000, 1.0);
    const Output info = Tool("info --json '" + source + "'");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // The parser throws on strings that are not valid UTF-8, so a report that contained the raw
    // 0xE9 of the name would fail here.
    EXPECT_EQ(Json::parse(info.out)["frames"], 8000);

    const std::string trimmed = Path("tr\xE9.wav");
    const Output trim = Tool("trim '" + source + "' --start 0 --frames 100 -o '" + trimmed + "'");
    ASSERT_EQ(trim.exitCode, 0) << trim.err;
    EXPECT_EQ(ReadWithSndfile(trimmed).Frames(), 100) << "written under exactly that name";

    // 0xFF occurs nowhere in UTF-8, and 0xE9 would need two continuation bytes after it. A name
    // passed through a text conversion would be changed or rejected.
    const std::string decoded = Path("d\xE9\xFF.wav");
    ASSERT_EQ(Tool("decode '" + source + "' -o '" + decoded + "'").exitCode, 0);
    EXPECT_EQ(ReadWithSndfile(decoded).Frames(), 8000);
}

// Is the pixel at (x, y) drawn in the waveform's blue rather than a
// background grey?
bool IsWaveform(cairo_surface_t* picture, int x, int y) {
    // Rows lie stride bytes apart, which may be more than width * 4. On a little-endian machine
    // cairo stores a pixel as blue, green, red and alpha, so byte 0 is blue and byte 2 is red.
    const unsigned char* pixel =
        cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture) + x * 4;
    const int blue = pixel[0], red = pixel[2];
    // In a grey, blue and red are about equal and the difference is near 0. The margin of 60 also
    // keeps faintly tinted edge pixels from counting.
    return blue - red > 60;
}

TEST_F(Wavhost, WaveformDrawsALanePerChannelFromMinMaxAndRms) {
    // Left silent, right a square wave at half scale.
    const std::string path = Path("picture.wav");
    ASSERT_EQ(
        Shell("sox -R -n -r 8000 -c 2 -b 16 '" + path + "' synth 2 sine 0 square 50 remix 1 2v0.5").exitCode,
        0);
    const std::string png = Path("picture.png");
    const Output drawn = Tool("waveform '" + path + "' -o '" + png + "' --width 400 --lane-height 100");
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
    // cairo returns a surface object even when the file could not be read, so the status has to be
    // checked before the pixels are used.
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 400);
    // Title, two lanes of 100 with a gap, time axis.
    const int height = cairo_image_surface_get_height(picture);
    EXPECT_EQ(height, 30 + 100 + 8 + 100 + 30);
    const int x = 250;
    // The centre lines of the two lanes: 30 + 50 = 80 and 30 + 100 + 8 + 50 = 188.
    const int left = 30 + 50, right = 30 + 100 + 8 + 50;
    // Silence draws its centre line only; the square fills its lane to half.
    EXPECT_TRUE(IsWaveform(picture, x, left));
    EXPECT_FALSE(IsWaveform(picture, x, left - 10));
    EXPECT_FALSE(IsWaveform(picture, x, left + 10));
    // Half scale in a lane of 100 reaches 25 pixels to each side of the centre. A point 20 away is
    // therefore inside the wave and one 30 away is outside.
    EXPECT_TRUE(IsWaveform(picture, x, right - 20));
    EXPECT_TRUE(IsWaveform(picture, x, right + 20));
    EXPECT_FALSE(IsWaveform(picture, x, right - 30));
    cairo_surface_destroy(picture);

    // One lane per mono stream with --split; SVG by name or --format.
    const std::string four = Sox("picture-four.wav", "-b 16 -t wavpcm", 4, 8000, 0.5);
    const std::string svg = Path("picture.svg");
    const Output split = Tool("waveform --split '" + four + "' -o '" + svg + "' --lane-height 50");
    ASSERT_EQ(split.exitCode, 0) << split.err;
    EXPECT_NE(split.out.find("4 lanes"), std::string::npos) << split.out;
    EXPECT_NE(ReadBytes(svg).find("<svg"), std::string::npos);
    // Standard output has no name to take the format from, so --format is needed here, while the
    // run above gets SVG from its file name.
    const Output piped = Tool("waveform '" + four + "' -o - --format svg --db");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // rfind with position 0 tests whether the text starts with the argument.
    EXPECT_EQ(piped.out.rfind("<?xml", 0), 0u);

    const Output refused = Tool("waveform '" + four + "' -o '" + dir_ + "'");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("it is a directory"), std::string::npos) << refused.err;
    EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
}

// sox's stats of a file: per channel, the values of the line that starts
// with label.
std::vector<double> SoxStats(const Output& stats, const std::string& label) {
    // sox prints its stats on standard error, hence err and not out.
    std::istringstream lines(stats.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(label, 0) != 0) continue;
        std::istringstream values(line.substr(label.size()));
        std::vector<double> out;
        for (double v; values >> v;) out.push_back(v);
        // A line "RMS lev dB -9.00 -8.00 -10.00" gives {-8, -10}, so index 0 is the first channel.
        out.erase(out.begin());  // the overall figure comes first
        return out;
    }
    // A label that is not found gives an empty list, which the caller catches by asserting the
    // number of channels.
    return {};
}

TEST_F(Wavhost, WaveformWritesTheFormatItsNameOrFormatSays) {
    const std::string source = Sox("format-src.wav", "-b 16", 2, 8000, 0.5);
    const std::string png = "\x89PNG", svg = "<?xml";
    struct Case {
        std::string output;  // - for standard output
        std::string format;  // --format, if any
        int exitCode;
        std::string expected;  // how the picture begins, or the refusal
    };
    // An explicit --format wins over the file's ending, even a contradicting one, and endings are
    // compared without regard to case. Without either there is nothing to go by, and the
    // invocation is refused with exit code 2.
    const Case cases[] = {
        {"pic.jpg", "", 2, "'" + Path("pic.jpg") + "' ends in neither .png nor .svg"},
        {"pic", "", 2, "ends in neither .png nor .svg"},
        {"-", "", 2, "-o - (standard output) needs --format png or --format svg"},
        {"pic.jpg", "png", 0, png},
        {"pic.jpg", "svg", 0, svg},
        {"pic.svg", "png", 0, png},
        {"pic.PNG", "", 0, png},
        {"pic.Svg", "", 0, svg},
        {"-", "png", 0, png},
        {"-", "svg", 0, svg},
    };
    for (const Case& c : cases) {
        const std::string target = c.output == "-" ? c.output : Path(c.output);
        SCOPED_TRACE(target + " --format " + c.format);
        std::remove(target.c_str());
        const Output drawn = Tool("waveform '" + source + "' -o '" + target + "'" +
                                  (c.format.empty() ? "" : " --format " + c.format));
        EXPECT_EQ(drawn.exitCode, c.exitCode) << drawn.err;
        if (c.exitCode == 0) {
            const std::string picture = c.output == "-" ? drawn.out : ReadBytes(target);
            EXPECT_EQ(picture.rfind(c.expected, 0), 0u) << picture.substr(0, 16);
        } else {
            EXPECT_NE(drawn.err.find(c.expected), std::string::npos) << drawn.err;
            // The refusal must also show the way out, by naming both formats and the help command.
            EXPECT_NE(drawn.err.find("--format png or --format svg"), std::string::npos) << drawn.err;
            EXPECT_NE(drawn.err.find("Try 'wavhost waveform --help'"), std::string::npos) << drawn.err;
            EXPECT_EQ(drawn.out, "");
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
}

TEST_F(Wavhost, AWriteTheDiskCannotHoldFailsWithTheSystemsReason) {
    // A file size limit stands in for a full disk: writes past it fail
    // with "File too large" instead of "No space left on device".
    const std::string source = Sox("limit-src.wav", "-b 16", 2, 8000, 2.0);
    const std::string item = Path("limit-item.bin");
    // At 40000 bytes the item is larger than the file size limit set below, whether the shell
    // counts its blocks as 512 or 1024 bytes.
    std::ofstream(item, std::ios::binary) << std::string(40000, 'x');
    // Runs without the limit, since the source has to hold the item before reading it out can
    // fail.
    ASSERT_EQ(Tool("meta '" + source + "' --set blob --from '" + item + "'").exitCode, 0);
    const auto Limited = [](const std::string& arguments) {
        // A write past the limit raises SIGXFSZ, which would end the process. The empty trap
        // ignores it, an ignored signal stays ignored across exec, and the write returns an error
        // instead. The parentheses confine both settings to this one command.
        return Shell("(trap '' XFSZ; ulimit -f 16; '" + std::string(WAVE_TEST_BIN_DIR) + "/wavhost' " +
                     arguments + ")");
    };
    struct Case {
        std::string arguments;  // OUT stands for the output
        std::string output;
    };
    const Case cases[] = {
        {"waveform '" + source + "' -o OUT --width 4000 --lane-height 400", "limit.png"},
        {"waveform '" + source + "' -o OUT --width 4000", "limit.svg"},
        {"decode '" + source + "' -o OUT", "limit.wav"},
        {"meta '" + source + "' --get blob -o OUT", "limit.bin"},
    };
    for (const Case& c : cases) {
        const std::string target = Path(c.output);
        std::string arguments = c.arguments;
        arguments.replace(arguments.find("OUT"), 3, "'" + target + "'");
        SCOPED_TRACE(arguments);
        const Output result = Limited(arguments);
        EXPECT_EQ(result.exitCode, 1);
        // The newline after the reason pins it as the end of the message.
        EXPECT_NE(result.err.find("cannot write " + target + ": File too large\n"), std::string::npos)
            << result.err;
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(LeftOver(dir_), std::vector<std::string>{});
    }
    // An item FILE cannot grow by is refused for that reason, FILE unchanged.
    const std::string small = Sox("limit-small.wav", "-b 16", 1, 8000, 0.5);
    const std::string before = ReadBytes(small);
    // The file takes about 8000 bytes by itself, and the 40000 of the item carry it past the
    // limit.
    const Output set = Limited("meta '" + small + "' --set blob --from '" + item + "'");
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find(": File too large; the old item stays"), std::string::npos) << set.err;
    EXPECT_EQ(ReadBytes(small), before);
}

TEST_F(Wavhost, InfoLevelsAgreeWithSoxStats) {
    const std::string path = Path("levels.wav");
    // The first channel is a sine and the second pink noise, so their figures differ and swapped
    // channels would be noticed.
    ASSERT_EQ(
        Shell("sox -R -n -r 44100 -c 2 -b 24 '" + path + "' synth 3 sine 440 pinknoise gain -4").exitCode, 0);
    const Output stats = Shell("sox '" + path + "' -n stats");
    const std::vector<double> peak = SoxStats(stats, "Pk lev dB");
    const std::vector<double> rms = SoxStats(stats, "RMS lev dB");
    ASSERT_EQ(peak.size(), 2u) << stats.err;
    const Output levels = Tool("info --levels --json '" + path + "'");
    ASSERT_EQ(levels.exitCode, 0) << levels.err;
    const Json json = Json::parse(levels.out)["levels"];
    ASSERT_EQ(json.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // sox prints two decimals, so its figures are already rounded by up to 0.005 dB. The
        // tolerance leaves room for that and little more.
        EXPECT_NEAR(json[c]["peak_dbfs"].get<double>(), peak[c], 0.011);
        EXPECT_NEAR(json[c]["rms_dbfs"].get<double>(), rms[c], 0.011);
        EXPECT_EQ(json[c]["clipped"], 0);
    }
    EXPECT_EQ(json[0]["channel"], "FL");

    // Samples at full scale count as clipped.
    const std::string loud = Path("levels-loud.wav");
    // A gain of 6 dB pushes the square wave against full scale. The redirection discards the
    // warning sox prints about the clipping.
    ASSERT_EQ(
        Shell("sox -R -n -r 8000 -c 1 -b 16 '" + loud + "' synth 1 square 100 gain 6 2>/dev/null").exitCode,
        0);
    const Json clipped = Json::parse(Tool("info --levels --json '" + loud + "'").out)["levels"];
    EXPECT_GT(clipped[0]["clipped"].get<int64_t>(), 3000) << "sox counts 3.76k samples at peak level";
}

TEST_F(Wavhost, ErrorsGoToStderrWithTheirMessageAndExitCode) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;  // part of stderr
    };
    const std::string missing = Path("missing.wav");
    // Binary output to a terminal is a refused invocation, whatever FILE is.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Opens the controlling side of a pseudo-terminal. The other side can be opened by name only
    // after grantpt and unlockpt, and O_NOCTTY keeps it from becoming the test's own controlling
    // terminal.
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string toTerminal = std::string(" > '") + ptsname(terminal) + "'";
    // Exit code 2 stands for a wrong command line, 1 for a file or module that fails. Most names
    // in the exit-2 rows do not exist, so those rows also show that the arguments are judged
    // before a file is opened. 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {"decode a.wav -o -" + toTerminal, 2, "will not write to standard output: it is a terminal"},
        {"trim a.wav --start 0 --frames 1 -o -" + toTerminal, 2, "it is a terminal"},
        {"waveform a.wav --format png -o -" + toTerminal, 2, "it is a terminal"},
        {"meta a.wav --get INAM -o -" + toTerminal, 2, "it is a terminal"},
        {"info '" + missing + "'", 1, "cannot open " + missing + ": No such file or directory"},
        {"decode '" + missing + "' -o '" + Path("x.wav") + "'", 1, "No such file or directory"},
        {"trim '" + missing + "' --start 0 --frames 1 -o '" + Path("x.wav") + "'", 1,
         "No such file or directory"},
        {"meta '" + missing + "' --get INAM", 1, "No such file or directory"},
        {"timecode '" + missing + "'", 1, "No such file or directory"},
        {"info '" + dir_ + "'", 1, "Is a directory"},
        {"frobnicate", 2, "unknown command"},
        {"", 2, "Usage:"},
        {"info", 2, "expects a FILE"},
        {"info a.wav --bogus", 2, "not expected: --bogus"},
        {"decode a.wav b.wav -o c.wav", 2, "not expected: b.wav"},
        {"decode -o c.wav", 2, "expects one FILE"},
        {"trim a.wav --start 1 --frames 4294967296 -o b.wav", 2,
         "--frames: needs a count of frames of at most"},
        {"info a.wav --module", 2, "--module"},
        {"decode a.wav", 2, "needs -o"},
        {"decode a.wav -o b.wav --start x", 2, "--start: needs a frame number, not 'x'"},
        {"decode a.wav -o b.wav -e 0", 2, "--encoding: 0 not in {s16,s24,s32,f32}"},
        {"waveform a.wav -o b.png --width wide", 2,
         "--width: needs a width in pixels from 160 to 16384, not 'wide'"},
        {"waveform a.wav -o b.png --floor -300", 2, "--floor: needs a level in dB from -200 to -1, not -300"},
        {"trim a.wav -o b.wav", 2, "needs --start"},
        {"meta a.wav --get TOOLONG", 2, "four characters"},
        {"timecode a.wav --set 1 2 3", 2, "five strings"},
        {"--module '" + Path("none.so") + "' types", 1, "cannot load module"},
        {"types --module '" + Path("none.so") + "'", 1, "cannot load module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Output result = Tool(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The bare command prints its usage instead of a pointer to the help, so the row with no
        // arguments is left out.
        if (c.exitCode == 2 && !c.arguments.empty()) {
            EXPECT_NE(result.err.find("Try 'wavhost"), std::string::npos) << result.err;
        }
        EXPECT_TRUE(result.out.empty()) << "errors print nothing on stdout: " << result.out;
    }
    // Closed only after the loop, because the terminal's other side exists for the redirections
    // only while this descriptor is open.
    close(terminal);
    // A file the module refuses reports the module's own reason.
    const std::string notWave = Path("text.wav");
    std::ofstream(notWave) << "this is not a RIFF file at all";
    const Output refused = Tool("info '" + notWave + "'");
    EXPECT_EQ(refused.exitCode, 1);
    // The refusal gives the module's result number together with its words.
    EXPECT_NE(refused.err.find("29 (the file has no fmt or no data chunk)"), std::string::npos)
        << refused.err;
    const Output noTimeCode = Tool("timecode '" + notWave + "'");
    EXPECT_EQ(noTimeCode.exitCode, 1);
    EXPECT_NE(noTimeCode.err.find(notWave + " is not a RIFF file; the module refuses it"), std::string::npos)
        << noTimeCode.err;
}

TEST_F(Wavhost, EveryCommandHasHelp) {
    for (const char* command : {"types", "info", "decode", "trim", "timecode", "meta", "waveform"}) {
        SCOPED_TRACE(command);
        const Output help = Tool(std::string(command) + " --help");
        EXPECT_EQ(help.exitCode, 0);
        // Help is asked for, so it goes to standard output with exit code 0, and the usage line
        // has to be the very first text.
        EXPECT_EQ(help.out.rfind(std::string("Usage: wavhost ") + command, 0), 0u) << help.out;
    }
    const Output top = Tool("--help");
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("decode"), std::string::npos);
    // The second way to a command's help must begin with the same usage line as --help.
    const Output topic = Tool("help trim");
    EXPECT_EQ(topic.exitCode, 0);
    EXPECT_EQ(topic.out.rfind("Usage: wavhost trim", 0), 0u) << topic.out;
    const Output version = Tool("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("wavhost ", 0), 0u) << version.out;
}

TEST_F(Wavhost, TypesListsTheWaveFileType) {
    const Output types = Tool("types --json");
    ASSERT_EQ(types.exitCode, 0) << types.err;
    const Json json = Json::parse(types.out);
    // Asserted before the first element is used below.
    ASSERT_EQ(json["types"].size(), 1u);
    const Json& wave = json["types"][0];
    EXPECT_EQ(wave["type_code_text"], "WAVE");
    EXPECT_EQ(wave["extensions"], Json::array({"wav", "bwf"}));
    EXPECT_FALSE(wave["long_name"].get<std::string>().empty());
}

}  // namespace
