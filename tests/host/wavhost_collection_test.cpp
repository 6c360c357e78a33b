// wavhost info over whole folders: -r walks them in a stable order without
// following a link back up, -j describes files at once without changing the
// output, and --jsonl and --csv give one record a file (the CSV read back by
// python's csv module).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "tool_runner.h"

namespace {

using Json = nlohmann::json;
using wave_test::Quoted;

// Joins one shell command line. The program's path sits in single quotes, so a space in the build
// directory does no harm, while the arguments go in as they are: the shell splits them, and a
// caller must pass each path through Quoted.
std::string Wavhost(const std::string& arguments) {
    return std::string("'") + WAVE_TEST_BIN_DIR + "/wavhost' " + arguments;
}

// The newline that ends the text adds no empty last element, and empty text gives no lines, so the
// size of the result is the number of records printed as long as no field holds a newline itself.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test starts from a new tree in which a recursive walk finds four WAVE files: three under
// archive and one through the elsewhere link. The line and row counts in the tests start from that
// four, so a file added to SetUp changes them all.
class WavhostCollection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        root_ = scratch_.path() + "/archive";
        // archive/a.wav, archive/z.bwf, archive/sub/b.WAV (a name's case
        // does not matter), archive/sub/notes.txt (not a WAVE name),
        // archive/sub/up -> .. (a loop), archive/elsewhere -> ../outside.
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((scratch_.path() + "/outside").c_str(), 0755), 0);
        Sox(root_ + "/a.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 440");
        // The type is given by -t because sox otherwise takes it from the file name, and .bwf is
        // not a name it knows. The four files have different sample rates, so a report can be
        // matched to its file by the rate as well as the path.
        Sox(root_ + "/z.bwf", "-t wav -r 16000 -c 2 -b 24", "synth 0.25 sine 300");
        Sox(root_ + "/sub/b.WAV", "-r 22050 -c 1 -b 8", "synth 0.1 sine 500");
        Sox(scratch_.path() + "/outside/c.wav", "-r 44100 -c 2 -b 16", "synth 0.2 sine 600");
        std::ofstream(root_ + "/sub/notes.txt") << "not audio\n";
        // A link's target is read from the folder that holds the link, so .. here is archive
        // itself. A walk that went through it without noticing would list a.wav again as
        // sub/up/a.wav, and so on without end.
        ASSERT_EQ(symlink("..", (root_ + "/sub/up").c_str()), 0);
        ASSERT_EQ(symlink("../outside", (root_ + "/elsewhere").c_str()), 0);
    }
    // A fatal assertion needs a function that returns void and leaves only that function, so SetUp
    // goes on after a failed sox call. Format options stand before the path, where sox applies
    // them to the output, and effects after it.
    static void Sox(const std::string& path, const std::string& format, const std::string& effects) {
        ASSERT_TRUE(wave_test::RunQuietly("sox -n " + format + " " + Quoted(path) + " " + effects)) << path;
    }
    wave_test::ScratchDir scratch_;
    std::string root_;
};

TEST_F(WavhostCollection, WalksFoldersInAStableOrderAndNoLoop) {
    // One job makes the order that of the walk alone. By bytes "elsewhere" sorts before "z.bwf",
    // yet its file is expected after it, which shows that a folder's files are finished before its
    // folders are entered.
    const auto out = wave_test::RunCapturing(Wavhost("info -r --jsonl -j 1 " + Quoted(root_)));
    const std::vector<std::string> lines = Lines(out.out);
    // A folder's own files come before those of its folders, each in byte
    // order of names; the link back up is walked once, as the folder it is.
    const std::vector<std::pair<std::string, int>> expected = {
        {root_ + "/a.wav", 8000},
        {root_ + "/z.bwf", 16000},
        {root_ + "/elsewhere/c.wav", 44100},
        {root_ + "/sub/b.WAV", 22050},
    };
    // Stops the test on a wrong count, since the loop indexes expected by the line number.
    ASSERT_EQ(lines.size(), expected.size()) << out.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With the last argument false, bad JSON gives a discarded value instead of an exception,
        // so the failure can print the line.
        const Json report = Json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << lines[i];
        EXPECT_EQ(report["file"], expected[i].first);
        EXPECT_EQ(report["file_sample_rate"], expected[i].second);
    }
}

// Compares one job with eight over 28 files, the 24 made here and the four of the fixture. Lengths
// run from 0.1 to 0.9 seconds and start again (i = 8 gives 0.9, i = 9 gives 0.1), so later files
// can finish before earlier ones and output in order of finishing would differ.
TEST_F(WavhostCollection, ManyAtOnceGiveTheSameOutput) {
    // Enough files that several threads interleave.
    for (int i = 0; i < 24; ++i)
        Sox(root_ + "/sub/take" + std::to_string(100 + i) + ".wav", "-r 8000 -c 1 -b 16",
            "synth 0." + std::to_string(1 + i % 9) + " sine " + std::to_string(200 + 10 * i));
    for (const char* command : {"info -r --jsonl", "info -r --csv", "info -r", "check -r", "md5 -r"}) {
        SCOPED_TRACE(command);
        const std::string args = std::string(command) + " " + Quoted(root_);
        const auto one = wave_test::RunCapturing(Wavhost(args + " -j 1"));
        const auto many = wave_test::RunCapturing(Wavhost(args + " -j 8"));
        // Two runs that both print nothing would compare equal, so empty output has to fail first.
        EXPECT_FALSE(one.out.empty());
        EXPECT_EQ(one.out, many.out);
    }
}

TEST_F(WavhostCollection, CsvRowsReadBackWithTheirFields) {
    const std::string take = root_ + "/sub/take.wav";
    // The description holds a comma and double quotes, the characters that force a CSV field to be
    // quoted and its quotes to be doubled. In the shell it stands in single quotes, so both reach
    // ffmpeg unchanged.
    ASSERT_TRUE(wave_test::RunQuietly(
        "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=1000:d=1.5:r=48000' -c:a pcm_s16le -write_bext 1 "
        "-metadata description='scene 4, \"take\" 2' -metadata originator='desk 3' -metadata "
        "title='Harbour' " +
        Quoted(take)));
    const std::string csv = scratch_.path() + "/catalogue.csv";
    const auto catalogue = wave_test::RunCapturing(Wavhost("info -r --csv " + Quoted(root_)));
    ASSERT_EQ(catalogue.exitCode, 0);
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before python opens it.
    std::ofstream(csv) << catalogue.out;
    // python's csv module is the reader: quoting that it reads back is
    // quoting every spreadsheet reads back.
    const auto read = wave_test::RunCapturing(
        "python3 -c \"import csv, json, sys; print(json.dumps(list(csv.DictReader(open(sys.argv[1])))))\" " +
        Quoted(csv));
    const Json rows = Json::parse(read.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << read.out;
    // The fixture's four files and the take. DictReader uses the header line for its keys, so it
    // is not counted.
    ASSERT_EQ(rows.size(), 5u);
    const Json* row = nullptr;
    // The loop variable must be a reference: row keeps its address, and a copy would be gone after
    // the loop.
    for (const Json& r : rows)
        if (r["file"] == take) row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["description"], "scene 4, \"take\" 2");
    EXPECT_EQ((*row)["originator"], "desk 3");
    EXPECT_EQ((*row)["title"], "Harbour");
    EXPECT_EQ((*row)["sample_rate"], "48000");
    EXPECT_EQ((*row)["channels"], "1");
    EXPECT_EQ((*row)["bits"], "16");
    // DictReader gives every field as text. The duration is turned into a number first, so the
    // test does not fix how many digits are printed; 72000 frames at 48000 make 1.5 seconds.
    EXPECT_NEAR(std::stod((*row)["duration"].get<std::string>()), 1.5, 1e-9);
    EXPECT_EQ((*row)["error"], "");
}

// Four jobs write the checksums and a single job reads them back, so a checksum stored in the
// wrong file during the parallel run would fail to verify.
TEST_F(WavhostCollection, ChecksumsEmbeddedAtOnceVerifyOneByOne) {
    ASSERT_EQ(wave_test::RunCapturing(Wavhost("md5 -r --embed -j 4 " + Quoted(root_))).exitCode, 0);
    const auto verified = wave_test::RunCapturing(Wavhost("md5 -r --verify -j 1 " + Quoted(root_)));
    EXPECT_EQ(verified.exitCode, 0);
    const std::vector<std::string> lines = Lines(verified.out);
    ASSERT_EQ(lines.size(), 4u) << verified.out;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the text. The first and last files of the walk are named, which ties the
    // results to the walk's order.
    EXPECT_EQ(lines[0].rfind(root_ + "/a.wav: OK ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[3].rfind(root_ + "/sub/b.WAV: OK ", 0), 0u) << lines[3];
    // Each file checks clean with its checksum in place.
    const auto checked = wave_test::RunCapturing(Wavhost("check -r --json " + Quoted(root_)));
    const Json reports = Json::parse(checked.out, nullptr, false);
    ASSERT_TRUE(reports.is_array()) << checked.out;
    ASSERT_EQ(reports.size(), 4u);
    for (const Json& report : reports) EXPECT_TRUE(report["clean"].get<bool>()) << report.dump();
}

TEST_F(WavhostCollection, AFileThatFailsIsReportedAmongTheOthers) {
    // The file begins with the RIFF identifier, but bytes 8 to 11, where WAVE belongs, are " no ".
    // Its name places it between a.wav and z.bwf, hence index 1 in the JSON lines and 2 in the
    // CSV, after the header.
    std::ofstream(root_ + "/broken.wav") << "RIFF but no more";
    const auto out = wave_test::RunCapturing(Wavhost("info -r --jsonl " + Quoted(root_)));
    EXPECT_NE(out.exitCode, 0);
    const std::vector<std::string> lines = Lines(out.out);
    ASSERT_EQ(lines.size(), 5u);
    const Json broken = Json::parse(lines[1]);
    EXPECT_EQ(broken["file"], root_ + "/broken.wav");
    EXPECT_TRUE(broken.contains("error"));
    EXPECT_EQ(Json::parse(lines[0])["file"], root_ + "/a.wav");
    // The catalogue names the failure in its own column, beside the rows of
    // the files that were read.
    const auto csv = wave_test::RunCapturing(Wavhost("info -r --csv " + Quoted(root_)));
    EXPECT_NE(csv.exitCode, 0);
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 6u) << csv.out;
    // The error column has to be the last one: the check below that a good row ends in a comma
    // relies on it.
    EXPECT_EQ(rows[0].substr(rows[0].rfind(',')), ",error");
    EXPECT_EQ(rows[2].rfind(root_ + "/broken.wav,", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find("the module refuses it"), std::string::npos) << rows[2];
    EXPECT_EQ(rows[1].back(), ',') << "a file that was read has an empty error: " << rows[1];
}

// Two output formats at once are a wrong command line, told apart by exit code 2, and nothing may
// be printed that a caller could take for a report.
TEST_F(WavhostCollection, OptionsThatExcludeEachOtherAreRefused) {
    const auto out = wave_test::RunCapturing(Wavhost("info --json --csv " + Quoted(root_ + "/a.wav")));
    EXPECT_EQ(out.exitCode, 2);
    EXPECT_TRUE(out.out.empty());
}

}  // namespace
