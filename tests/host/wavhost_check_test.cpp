// wavhost check: one small fixture per finding, each failing the check for
// its own finding alone, with the peer readers the report names measured
// here (ffprobe, soxi and libsndfile against the frames the file holds);
// files sox, ffmpeg and espeak-ng write check clean.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>

#include "sndfile_reader.h"
#include "wav_builder.h"
#include "wavhost_run.h"

namespace {

using wave_test::Bytes;
using wave_test::Chunk;
using wave_test::Quoted;
using wavhost_test::ToolRun;

// Overwrites four bytes in place, low byte first as RIFF stores them; the vector must already
// reach at + 4, since nothing grows here.
void SetU32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void SetU16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Only the rate is set; two channels and 16 bits come from Format's defaults. A frame is therefore
// 4 bytes, which the 4000-byte data chunks and the peers' byte count rely on.
wave_test::Format Stereo16() {
    wave_test::Format f;
    f.rate = 8000;
    return f;
}

// A fixed pattern, so every run writes identical bytes; 4000 of them make 1000 frames.
Bytes Audio(std::size_t bytes) {
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = uint8_t(i * 7);
    return b;
}

// 1000 stereo 16-bit frames (every fixture is stereo); the data chunk at byte 36 unless chunks stand
// before it.
Bytes Clean(const std::vector<Bytes>& before = {}, const std::vector<Bytes>& after = {}) {
    // Each chunk in before moves the data chunk back by its whole length, so the table's patches
    // at byte 40, the data size, fit only a Clean() called without any.
    std::vector<Bytes> chunks{Chunk("fmt ", wave_test::FmtBody(Stereo16()))};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(Chunk("data", Audio(4000)));
    chunks.insert(chunks.end(), after.begin(), after.end());
    return wave_test::List("RIFF", "WAVE", chunks);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An INFO list with the title as its one entry. The closing zero is added here because Text gives
// none.
Bytes InfoList(const Bytes& title) {
    Bytes body = Text("INFO");
    Bytes text = title;
    text.push_back(0);
    const Bytes item = Chunk("INAM", text);
    body.insert(body.end(), item.begin(), item.end());
    return Chunk("LIST", body);
}

// The 602 bytes are the fixed part of a bext chunk: date at 320, time at 330, version at 346. The
// defaults are well formed, and change runs last, so it can spoil one field and leave the others
// valid. Setting the loudness value at 412 in a version 0 chunk, for example, contradicts the
// version, as loudness came with version 2.
Bytes Bext(uint16_t version, const std::function<void(Bytes&)>& change = {}) {
    Bytes body(602, 0);
    std::memcpy(body.data(), "Take", 4);
    std::memcpy(body.data() + 320, "2026-12-31", 10);
    std::memcpy(body.data() + 330, "23:59:00", 8);
    SetU16(body, 346, version);
    if (change) change(body);
    return Chunk("bext", body);
}

// One cue point, with the frame given both as its position and as its sample offset. The body is 4
// + 24 = 28 bytes.
Bytes Cue(uint32_t frame) {
    Bytes body;
    wave_test::PutU32(body, 1);
    wave_test::PutU32(body, 7);  // identifier
    wave_test::PutU32(body, frame);
    wave_test::PutId(body, "data");
    wave_test::PutU32(body, 0);
    wave_test::PutU32(body, 0);
    wave_test::PutU32(body, frame);
    return Chunk("cue ", body);
}

// The samples stay 16-bit stereo whatever the arguments claim. Mask 0x3F names six speakers for
// two channels, and 20 valid bits do not fit a 16-bit sample; each fixture keeps the other
// argument right, so that only one finding results.
Bytes Extensible(uint16_t validBits, uint32_t mask) {
    wave_test::Format f = Stereo16();
    f.tag = 0xFFFE;
    f.extension = wave_test::ExtensibleExtension(validBits, mask, 1);
    return wave_test::List("RIFF", "WAVE",
                           {Chunk("fmt ", wave_test::FmtBody(f)), Chunk("data", Audio(4000))});
}

// The change comes before the header is built, so the wrong field is stored while the audio stays
// as it was. A byte rate of 44100, for instance, stands where 8000 * 4 = 32000 belongs.
Bytes WithFormat(const std::function<void(wave_test::Format&)>& change) {
    wave_test::Format f = Stereo16();
    change(f);
    return wave_test::List("RIFF", "WAVE",
                           {Chunk("fmt ", wave_test::FmtBody(f)), Chunk("data", Audio(4000))});
}

Bytes Md5Chunk() { return Chunk("MD5 ", Bytes(16, 0xAB)); }

// One fixture and the finding expected of it. The file is built anew at each call.
struct Case {
    const char* code;
    const char* severity;
    bool repairable;
    std::function<Bytes()> file;
    int64_t frames;  // what the file holds, against which the peers are measured
};

// A fixture must be consistent in everything but its one fault, as the test accepts exactly one
// finding. Codes may repeat where a fault has more than one form.
const Case kCases[] = {
    {"riff-size", "warning", true,
     [] {
         Bytes f = Clean();
         // The true value is 4036: the 4044 bytes of the file less the first 8.
         SetU32(f, 4, 5000);
         return f;
     },
     1000},
    {"data-size-past-end", "error", true,
     [] {
         Bytes f = Clean();
         // The RIFF size is raised along with the data size, or the two would disagree and could
         // bring a second finding. The file still ends after 4000 bytes of audio.
         SetU32(f, 4, 36 + 8000);
         SetU32(f, 40, 8000);
         return f;
     },
     1000},
    {"data-size-zero", "error", true,
     [] {
         Bytes f = Clean();
         // 36 is the RIFF size of a file whose data chunk is empty, so the header agrees with
         // itself although 4000 bytes follow.
         SetU32(f, 4, 36);
         SetU32(f, 40, 0);
         return f;
     },
     1000},
    {"data-size-zero", "error", true,
     [] {
         // RF64 from a writer to a pipe: the sizes in ds64 left at 0.
         Bytes ds64(28, 0);
         // The RIFF size in ds64 for empty data: 12 + 36 + 24 + 8 = 80 bytes of headers, less 8.
         // The data size after it stays 0.
         SetU32(ds64, 0, 72);
         Bytes f = wave_test::List("RF64", "WAVE",
                                   {Chunk("ds64", ds64), Chunk("fmt ", wave_test::FmtBody(Stereo16())),
                                    Chunk("data", Audio(4000))});
         // In RF64 a 32-bit size of all ones refers the reader to ds64. The data size is at 76
         // here, as the ds64 chunk puts 36 bytes before fmt.
         SetU32(f, 4, 0xFFFFFFFFu);
         SetU32(f, 76, 0xFFFFFFFFu);
         return f;
     },
     1000},
    {"data-partial-frame", "warning", false,
     [] {
         // 4002 bytes are 1000 whole frames and 2 bytes over; the length is even, so no pad byte
         // comes into play.
         Bytes f = wave_test::List(
             "RIFF", "WAVE", {Chunk("fmt ", wave_test::FmtBody(Stereo16())), Chunk("data", Audio(4002))});
         return f;
     },
     1000},
    {"missing-pad-byte", "error", false,
     [] {
         // Three bytes of body without a pad put the data chunk at the odd offset 36 + 8 + 3 = 47.
         const Bytes odd = Chunk("odd ", Text("abc"), -1, false);
         return Clean({odd});
     },
     1000},
    {"trailing-bytes", "warning", false,
     [] {
         Bytes f = Clean();
         const Bytes tail(100, 'X');
         // Appended after the RIFF size was written, so these bytes lie outside the RIFF chunk.
         f.insert(f.end(), tail.begin(), tail.end());
         return f;
     },
     1000},
    {"fact-count", "warning", true,
     [] {
         Bytes fact;
         wave_test::PutU32(fact, 5000);
         return Clean({Chunk("fact", fact)});
     },
     1000},
    {"block-align", "warning", false,
     [] { return WithFormat([](wave_test::Format& f) { f.blockAlign = 2; }); }, 1000},
    {"byte-rate", "warning", false,
     [] { return WithFormat([](wave_test::Format& f) { f.avgBytes = 44100; }); }, 1000},
    {"channel-mask", "warning", false, [] { return Extensible(16, 0x3F); }, 1000},
    {"valid-bits", "error", false, [] { return Extensible(20, 0x3); }, 1000},
    {"bext-version", "warning", false,
     [] { return Clean({Bext(0, [](Bytes& b) { SetU16(b, 412, 0xF830); })}); }, 1000},
    {"bext-range", "warning", false,
     [] { return Clean({Bext(1, [](Bytes& b) { std::memcpy(b.data() + 320, "31/12/2026", 10); })}); }, 1000},
    {"bext-size", "warning", false, [] { return Clean({Chunk("bext", Bytes(100, 0))}); }, 1000},
    {"ixml-parse", "warning", false,
     [] { return Clean({Chunk("iXML", Text("<BWFXML><PROJECT>x</BWFXML>"))}); }, 1000},
    {"info-text", "warning", false, [] { return Clean({InfoList(Text("Caf\xe9"))}); }, 1000},
    {"cue-past-end", "warning", false, [] { return Clean({Cue(5000)}); }, 1000},
    // In the second of two cue chunks, which ffmpeg shows beside the first.
    {"cue-past-end", "warning", false,
     [] {
         return Clean({Cue(10), Cue(5000)});
     },
     1000},
    // A count of two points in the body of one.
    {"cue-size", "warning", false,
     [] {
         Bytes cue = Cue(10);
         // Byte 8 is the count, just after the chunk's own header. Two points would need 4 + 48 =
         // 52 bytes, and the body has 28.
         SetU32(cue, 8, 2);
         return Clean({cue});
     },
     1000},
    {"md5-size", "warning", false, [] { return Clean({}, {Chunk("MD5 ", Bytes(15, 0xAB))}); }, 1000},
    {"several-data-chunks", "error", false, [] { return Clean({Chunk("data", Audio(2000))}); }, 1000},
    {"format-after-data", "error", false,
     [] {
         return wave_test::List("RIFF", "WAVE",
                                {Chunk("data", Audio(4000)), Chunk("fmt ", wave_test::FmtBody(Stereo16()))});
     },
     1000},
    {"md5-mismatch", "error", false, [] { return Clean({}, {Md5Chunk()}); }, 1000},
};

class WavhostCheck : public wavhost_test::WavhostRun {
protected:
    // The peers whose reading of the length differs from frames, or that
    // refuse the file.
    std::set<std::string> Misreaders(const std::string& path, int64_t frames) const {
        std::set<std::string> peers;
        // ffmpeg's decode, as 16-bit stereo.
        const std::string decoded =
            Shell("ffmpeg -v error -nostdin -i " + Quoted(path) + " -f s16le - | wc -c").out;
        // The pipeline's exit code is that of wc, so a refusal by ffmpeg shows only as a count of
        // 0 bytes. 1000 frames should give 4000.
        if (std::atoll(decoded.c_str()) != frames * 4) peers.insert("ffmpeg");
        const ToolRun soxi = Shell("soxi -s " + Quoted(path));
        if (soxi.exitCode != 0 || std::atoll(soxi.out.c_str()) != frames) peers.insert("sox");
        wave_test::SndfileReader sndfile(path);
        if (!sndfile.ok() || sndfile.info().frames != frames) peers.insert("libsndfile");
        return peers;
    }
};

TEST_F(WavhostCheck, EachFixtureFailsForItsOwnFindingAlone) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        // Every case reuses this path, so each must write its file before anything reads it.
        const std::string path = Path("fixture.wav");
        ASSERT_TRUE(wave_test::WriteFile(path, c.file()));
        const ToolRun run = Tool("check --json " + Quoted(path));
        // Only an error fails the check; a warning is reported with exit code 0.
        EXPECT_EQ(run.exitCode, std::string(c.severity) == "error" ? 1 : 0) << run.out << run.err;
        const auto report = nlohmann::json::parse(run.out);
        ASSERT_EQ(report.at("findings").size(), 1u) << report.dump(2);
        const auto& finding = report.at("findings").at(0);
        EXPECT_EQ(finding.at("code"), c.code);
        EXPECT_EQ(finding.at("severity"), c.severity);
        EXPECT_EQ(finding.at("repairable"), c.repairable);
        EXPECT_EQ(report.at("repairable"), c.repairable);
        EXPECT_FALSE(finding.at("message").get<std::string>().empty());
        // The readers the report names are the ones that misread the file.
        const auto named = finding.at("peers_affected").get<std::set<std::string>>();
        // Compared as sets, so the names Misreaders inserts must be spelled as the report spells
        // them. This has to come before the repair below, which changes the file.
        EXPECT_EQ(named, Misreaders(path, c.frames));

        // The text form: one line for the finding, and a pointer to repair.
        const ToolRun text = Tool("check " + Quoted(path));
        EXPECT_NE(text.out.find(std::string(c.severity) + " " + c.code + ": "), std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("wavhost repair") != std::string::npos, c.repairable) << text.out;
        if (c.repairable) {
            // Repair works on the file itself, so the same path must then check clean.
            ASSERT_EQ(Tool("repair " + Quoted(path)).exitCode, 0);
            EXPECT_EQ(Tool("check " + Quoted(path)).out, path + ": clean\n");
        }
    }
}

TEST_F(WavhostCheck, OtherWritersFilesCheckClean) {
    // Each entry is a printf format: its one %s takes the quoted path, and any other percent sign
    // would have to be doubled.
    const char* const writers[] = {
        "sox -R -n -r 44100 -c 2 -b 16 %s synth 0.3 sine 440 sine 660",
        "sox -R -n -r 48000 -c 6 -b 24 %s synth 0.2 sine 300",
        "sox -R -n -r 8000 -c 1 -e floating-point -b 32 %s synth 0.2 sine 300",
        "sox -R -n -r 8000 -c 1 -e ima-adpcm %s synth 0.5 sine 300",
        "sox -R -n -r 8000 -c 1 -e a-law %s synth 0.5 sine 300",
        "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.5 -c:a pcm_s16le -write_bext 1 -metadata title=T %s",
        "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.5 -c:a adpcm_ms %s",
        "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.5 -c:a pcm_f64le %s",
        "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.7:r=8000 -c:a libmp3lame %s",
        "ffmpeg -v error -nostdin -f lavfi -i sine=d=0.7:r=8000 -c:a gsm_ms %s",
        "espeak-ng -w %s 'a clean take'",
    };
    std::string files;
    for (std::size_t i = 0; i < std::size(writers); ++i) {
        const std::string path = Path("clean" + std::to_string(i) + ".wav");
        // Holds the command with its path filled in; snprintf cuts off whatever exceeds 511
        // characters.
        char command[512];
        std::snprintf(command, sizeof command, writers[i], Quoted(path).c_str());
        Make(command);
        files += " " + Quoted(path);
    }
    // All files go to one run, which then gives an array with a report for each, where a single
    // file gives a bare object.
    const ToolRun run = Tool("check --json" + files);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto reports = nlohmann::json::parse(run.out);
    // Without this count an empty array would pass the loop below unnoticed.
    ASSERT_EQ(reports.size(), std::size(writers));
    for (const auto& report : reports) EXPECT_TRUE(report.at("clean")) << report.dump(2);
}

TEST_F(WavhostCheck, UsageAndUnreadableFiles) {
    EXPECT_EQ(Tool("check").exitCode, 2);
    const ToolRun missing = Tool("check " + Quoted(Path("absent.wav")));
    // The same exit code as for an error finding, so the message on stderr is what tells an
    // unreadable file apart; wrong usage has its own code, 2.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
