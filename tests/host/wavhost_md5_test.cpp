// wavhost md5 against python's hashlib over the data chunk and ffmpeg's own
// checksum of the same bytes, on files sox, ffmpeg and espeak-ng write; the
// checksum embedded, kept through metadata edits, and a changed audio byte
// caught.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sndfile_reader.h"
#include "wav_builder.h"
#include "wavhost_run.h"

namespace {

using wavhost_test::ToolRun;

// The MD5 of the first data chunk's bytes by a chunk walk of python's own.
constexpr const char kPythonMd5[] =
    "python3 -c \"import hashlib,struct,sys\n"
    "b=open(sys.argv[1],'rb').read(); p=12\n"
    "while p+8<=len(b):\n"
    "  i,n=b[p:p+4],struct.unpack('<I',b[p+4:p+8])[0]\n"
    "  if i==b'data': print(hashlib.md5(b[p+8:p+8+n]).hexdigest()); break\n"
    "  p+=8+n+(n&1)\" ";

// Where that data chunk's bytes begin.
constexpr const char kPythonDataAt[] =
    "python3 -c \"import struct,sys\n"
    "b=open(sys.argv[1],'rb').read(); p=12\n"
    "while p+8<=len(b):\n"
    "  i,n=b[p:p+4],struct.unpack('<I',b[p+4:p+8])[0]\n"
    "  if i==b'data': print(p+8); break\n"
    "  p+=8+n+(n&1)\" ";

// Gives the same checksum from three programs as bare lowercase hex, so the tests can compare them
// as plain strings. Python and Ffmpeg go through the shell by way of Line; Wavhost runs the tool
// itself.
class WavhostMd5 : public wavhost_test::WavhostRun {
protected:
    // Trailing newlines are cut so that the result compares equal to a bare digest. The exit code
    // is dropped: a command that fails shows up only as text that does not match.
    std::string Line(const std::string& command) const {
        std::string out = Shell(command).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string Python(const std::string& path) const { return Line(kPythonMd5 + wave_test::Quoted(path)); }
    // With -c copy the packets reach the md5 muxer undecoded, so the sum covers the bytes as
    // stored, not converted samples.
    std::string Ffmpeg(const std::string& path) const {
        const std::string out =
            Line("ffmpeg -v error -nostdin -i " + wave_test::Quoted(path) + " -map 0:a -c copy -f md5 -");
        // Output without the MD5= prefix is returned whole, so a failed comparison prints what
        // ffmpeg said.
        return out.rfind("MD5=", 0) == 0 ? out.substr(4) : out;
    }
    std::string Wavhost(const std::string& path) const {
        const ToolRun run = Tool("md5 " + wave_test::Quoted(path));
        // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Keeps what stands before the first space; without a space, find gives npos and the whole
        // output is returned.
        return run.out.substr(0, run.out.find(' '));
    }
};

TEST_F(WavhostMd5, AgreesWithHashlibAndFfmpegOnOtherWritersFiles) {
    struct Writer {
        const char* name;
        const char* command;  // writes the file named by its last word
    };
    // The rows vary sample width, channel count and the chunks beside the audio. At one byte per
    // sample the u8 row can have an odd data length, whose pad byte must stay out of the sum.
    const Writer writers[] = {
        {"sox16.wav", "sox -R -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440 sine 660"},
        {"sox24.wav", "sox -R -n -r 48000 -c 1 -b 24 %s synth 0.3 sine 1000"},
        {"soxfloat.wav", "sox -R -n -r 8000 -c 3 -e floating-point -b 32 %s synth 0.2 sine 300"},
        {"ffmpeg.wav", "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.4 -metadata title=x -c:a pcm_s16le %s"},
        {"ffmpeg-u8-odd.wav", "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.0001 -c:a pcm_u8 %s"},
        {"espeak.wav", "espeak-ng -w %s hello"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string path = Path(w.name);
        char command[512];
        // Each row is the format string itself, so it needs exactly one %s, and a literal percent
        // sign would have to be doubled.
        std::snprintf(command, sizeof command, w.command, wave_test::Quoted(path).c_str());
        Make(command);
        const std::string ours = Wavhost(path);
        // Empty strings would agree with each other below, so the length is checked too: 16 bytes
        // at two hex digits each.
        EXPECT_EQ(ours.size(), 32u);
        EXPECT_EQ(ours, Python(path));
        EXPECT_EQ(ours, Ffmpeg(path));
    }
}

TEST_F(WavhostMd5, EmbeddedChecksumSurvivesEditsAndCatchesAChangedSample) {
    const std::string path = Path("take.wav");
    Make("sox -R -n -r 48000 -c 2 -b 24 " + wave_test::Quoted(path) + " synth 0.5 sine 440 sine 880");
    // An int holds a 24-bit sample whole, so the later comparison is exact.
    const std::vector<int> before = wave_test::SndfileReader(path).Read<int>();
    // Taken before any edit, this is the reference for every later check.
    const std::string audio = Python(path);

    // With no checksum embedded yet, verifying must fail and name the file.
    ToolRun run = Tool("md5 --verify " + wave_test::Quoted(path));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("take.wav"), std::string::npos) << run.err;

    run = Tool("md5 --embed " + wave_test::Quoted(path));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The checksum lives in its chunk, as 16 bytes; the audio is untouched
    // for every reader.
    run = Tool("meta " + wave_test::Quoted(path) + " --get 'MD5 ' -o " + wave_test::Quoted(Path("sum.bin")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const wave_test::Bytes stored = wave_test::ReadFile(Path("sum.bin"));
    // The loop below reads 16 bytes, so a shorter chunk has to end the test here.
    ASSERT_EQ(stored.size(), 16u);
    char hex[33] = {};
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // fills hex[30] to hex[32], the end of the array.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", stored[i]);
    EXPECT_EQ(std::string(hex), audio);
    EXPECT_EQ(wave_test::SndfileReader(path).Read<int>(), before);
    EXPECT_EQ(Ffmpeg(path), audio);

    const auto info = nlohmann::json::parse(Tool("info --json " + wave_test::Quoted(path)).out);
    EXPECT_EQ(info.at("md5_embedded"), audio);

    ASSERT_EQ(Tool("meta " + wave_test::Quoted(path) + " --set title --text 'After the checksum'").exitCode,
              0);
    run = Tool("md5 --verify " + wave_test::Quoted(path));
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // One sample's low byte changed where the audio stands.
    const std::string walk = Line(kPythonDataAt + wave_test::Quoted(path));
    wave_test::Bytes bytes = wave_test::ReadFile(path);
    const std::size_t audioAt = std::stoul(walk);
    // A stereo 24-bit frame takes 6 bytes, so offset 300 is the low byte of the first channel in
    // frame 50.
    bytes[audioAt + 300] ^= 1;
    ASSERT_TRUE(wave_test::WriteFile(path, bytes));
    run = Tool("md5 --verify " + wave_test::Quoted(path) + " " + wave_test::Quoted(Path("take.wav")));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("take.wav: MISMATCH"), std::string::npos) << run.err;
    // Asking for both at once is refused with 2, distinct from the 1 of a mismatch, which this
    // file would still give.
    EXPECT_EQ(Tool("md5 --embed --verify " + wave_test::Quoted(path)).exitCode, 2);
}

}  // namespace
