// Where and how a trim puts its output: a destination name up to the
// longest a folder takes, the copy beside it readable by its owner alone,
// and the result with the permissions of the file it replaces.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "edit_session.h"
#include "edit_test_files.h"
#include "tool_runner.h"
#include "trim_layout.h"
#include "wav_builder.h"

namespace wave_test {
namespace {

using wave_import::resOk;

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

// The umask, as a new file meets it.
mode_t NewFileMode(const std::string& probe) {
    std::filesystem::remove(probe);
    if (!WriteFile(probe, Bytes(1, 0))) return mode_t(-1);
    const mode_t mode = ModeOf(probe);
    std::filesystem::remove(probe);
    return mode;
}

// Seen at the first progress report, while the copy is still being made.
struct CopyModes {
    std::string destination;
    mode_t seen = 0;
    bool found = false;
};

int32_t XIMPORT_CDECL NoteCopyMode(uint32_t, uint32_t, void* data) {
    auto* modes = static_cast<CopyModes*>(data);
    const std::string copy = modes->destination + "~trim-0.tmp";
    modes->found = std::filesystem::exists(copy);
    modes->seen = ModeOf(copy);
    return wave_import::kTrimProgressGoOn;
}

class EditTrimDestination : public EditSession {
protected:
    void SetUp() override {
        EditSession::SetUp();
        source_ = dir_.File("source.wav");
        ASSERT_TRUE(RunQuietly("sox -R -n -r 8000 -c 1 -b 16 " + Quoted(source_) + " synth 1 sine 440"));
        int32_t described = 0;
        file_ = OpenDescribed(source_, &described);
        ASSERT_EQ(described, resOk);
    }
    int32_t TrimTo(const std::string& destination, CopyModes* modes = nullptr) {
        if (modes != nullptr) return Trim(*file_, destination, {0, 4000, NoteCopyMode, modes});
        return Trim(*file_, destination, {0, 4000, LogProgress, &log_});
    }

    std::string source_;
    std::unique_ptr<host_app::ImportedFile> file_;
    ProgressLog log_;
};

TEST_F(EditTrimDestination, NamesUpToTheLongestAFolderTakes) {
    for (const std::string unit : {std::string("d"), std::string("\xE2\x82\xAC")}) {  // "€": three bytes
        for (std::size_t bytes = 240; bytes <= 255; ++bytes) {
            std::string name;
            while (name.size() + unit.size() + 4 <= bytes) name += unit;
            name.resize(bytes - 4, 'x');
            name += ".wav";
            SCOPED_TRACE(std::to_string(bytes) + " bytes of " + unit);
            const std::string destination = dir_.File(name);
            ASSERT_EQ(TrimTo(destination), resOk);
            EXPECT_EQ(ReadFile(destination).size(), kTrimAudioAt + 8000u);
            std::filesystem::remove(destination);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
}

TEST_F(EditTrimDestination, TheCopyIsPrivateAndTheResultTakesTheReplacedFilesPermissions) {
    const std::string destination = dir_.File("out.wav");
    const mode_t fresh = NewFileMode(dir_.File("probe"));
    struct Case {
        bool existed;
        mode_t mode;    // of the file that stood there
        mode_t result;  // of the trim's output
    };
    const Case cases[] = {{false, 0, fresh}, {true, 0600, 0600}, {true, 0644, 0644}, {true, 04755, 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existed ? std::to_string(c.mode) : std::string("new"));
        std::filesystem::remove(destination);
        if (c.existed) {
            ASSERT_TRUE(WriteFile(destination, Bytes(10, 1)));
            ASSERT_EQ(chmod(destination.c_str(), c.mode), 0);
        }
        CopyModes modes{destination};
        ASSERT_EQ(TrimTo(destination, &modes), resOk);
        EXPECT_TRUE(modes.found);
        EXPECT_EQ(modes.seen, 0600u);
        EXPECT_EQ(ModeOf(destination), c.result);
    }
}

}  // namespace
}  // namespace wave_test
