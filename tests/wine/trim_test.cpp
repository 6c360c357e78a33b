// A trim through the DLL on the real kernel (its locks, SetEndOfFile and
// MoveFileExW) writes the very bytes the Linux build's trim writes.
#include <windows.h>

#include <string>

#include "wine_support.h"

namespace wine_test {
namespace {

class Trim : public WineSession {
protected:
    ScratchFolder scratch_;
};

TEST_F(Trim, ByteIdenticalToTheLinuxTrim) {
    ASSERT_TRUE(scratch_.ok());
    const Bytes expected = ReadBytes(Fixture("long.trim.ref.wav"));
    ASSERT_FALSE(expected.empty()) << "run the wine_fixtures test";
    const std::string destination = scratch_.File("cut.wav");
    {
        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(Fixture("long.wav")), wave_import::resOk);
        ASSERT_EQ(file.Describe(), wave_import::resOk);
        ASSERT_EQ(file.CanTrim(), wave_import::resOk);
        // The same range as make_fixtures.sh cuts.
        ASSERT_EQ(file.Trim(300001, 500000, destination, nullptr, nullptr), wave_import::resOk);
    }
    const Bytes written = ReadBytes(destination);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    // The layout both builds write: the room for a ds64 chunk, fmt, the
    // metadata room, and 16-bit stereo audio from offset 8192 on.
    ASSERT_EQ(written.size(), 8192u + 500000u * 4);
    struct Expected {
        std::size_t at;
        const char* id;
        uint32_t size;
    };
    for (const Expected& e : {Expected{12, "JUNK", 28}, Expected{48, "fmt ", 16}, Expected{72, "JUNK", 8104},
                              Expected{8184, "data", 500000u * 4}}) {
        EXPECT_EQ(std::string(written.begin() + e.at, written.begin() + e.at + 4), e.id) << e.at;
        EXPECT_EQ(U32(written, e.at + 4), e.size) << e.id;
    }
    // Nothing left beside it: the copy was written under another name and
    // moved into place.
    std::size_t entries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::u8path(destination).parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// A trim over a file that exists replaces it whole.
TEST_F(Trim, ReplacesAnExistingFile) {
    ASSERT_TRUE(scratch_.ok());
    const std::string destination = scratch_.File("cut.wav");
    {
        std::ofstream old(std::filesystem::u8path(destination), std::ios::binary);
        old << std::string(5'000'000, 'x');
    }
    const Bytes expected = ReadBytes(Fixture("long.trim.ref.wav"));
    ASSERT_FALSE(expected.empty());
    {
        host_app::ImportedFile file(host(), module());
        ASSERT_EQ(file.Open(Fixture("long.wav")), wave_import::resOk);
        ASSERT_EQ(file.Describe(), wave_import::resOk);
        ASSERT_EQ(file.Trim(300001, 500000, destination, nullptr, nullptr), wave_import::resOk);
    }
    EXPECT_TRUE(ReadBytes(destination) == expected);
}

}  // namespace
}  // namespace wine_test
