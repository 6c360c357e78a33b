// The channel-count notice of files split into mono streams, on files
// written by sox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "edit_session.h"
#include "edit_test_files.h"
#include "ketch/feature.h"
#include "plinth/localizer.h"

namespace wave_test {
namespace {

using namespace wave_import;

// Opens real WAV files through the module, asks selGetNoticeText about each one and checks the
// text that comes back. Whether a file is split depends on the SetMultipleSequences switch, so a
// test sets the switch before it opens and describes the file, then passes the file's private data
// to Ask. Ask prefills the buffer, which lets a test tell "no text written" from any text and
// notice bytes written past the host's room. The switch and the loaded translations are shared
// state that outlives a test.
constexpr char kKeyPath[] = "$$$/Tallis/Importers/Brindle/NumChannels";
constexpr std::size_t kGuard = 16;
// Not zero, so even a lone NUL written to the start of the buffer makes untouched() false.
constexpr uint8_t kUnwritten = 0xA5;

class EditNotice : public EditSession {
protected:
    void TearDown() override {
        // Both settings are reached through statics, so without this reset one test's split mode
        // or translation would reach the next.
        Ketch::Feature::SetMultipleSequences(false);
        Plinth::config::Localizer::Get()->ClearTranslations();
    }

    // A plain PCM file (no channel mask, so it may be split).
    std::string Source(int channels) {
        const std::string path = dir_.File(std::to_string(channels) + "ch.wav");
        // -R makes the noise the same on each run, and -t wavpcm keeps sox from writing an
        // extensible header with a mask. The check is an EXPECT because a fatal gtest assertion
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(wave_test::RunQuietly("sox -R -n -r 8000 -c " + std::to_string(channels) +
                                          " -b 16 -t wavpcm " + Quoted(path) + " synth 0.1 whitenoise"));
        return path;
    }

    // The notice buffer as the host gives it, with guard bytes after the room
    // the host guarantees.
    struct Notice {
        int32_t result;
        Bytes buffer;
        std::string text() const {
            const char* chars = reinterpret_cast<const char*>(buffer.data());
            // The search stops at the buffer's end. A text without its NUL would take in the fill
            // bytes and fail the comparison instead of reading beyond the buffer.
            return std::string(chars, strnlen(chars, buffer.size()));
        }
        bool untouched() const { return buffer == Bytes(buffer.size(), kUnwritten); }
        bool guardIntact() const {
            return Bytes(buffer.end() - kGuard, buffer.end()) == Bytes(kGuard, kUnwritten);
        }
    };
    Notice Ask(void* privateData) {
        Notice n{0, Bytes(kNoticeTextCapacity + kGuard, kUnwritten)};
        NoticeRecord record{};
        record.privateData = privateData;
        record.text = reinterpret_cast<char*>(n.buffer.data());
        n.result = Call(selGetNoticeText, nullptr, &record);
        return n;
    }
};

TEST_F(EditNotice, SplitFilesNameTheirChannelCount) {
    Ketch::Feature::SetMultipleSequences(true);
    for (int channels : {3, 8, 12}) {
        int32_t described = 0;
        auto file = OpenDescribed(Source(channels), &described);
        // Stream 0 of a split file answers resMoreChannels, and this is the state in which the
        // notice is expected.
        ASSERT_EQ(described, resMoreChannels) << channels;
        const Notice n = Ask(file->PrivateData());
        EXPECT_EQ(n.result, resOk);
        EXPECT_EQ(n.text(), "Source image contains " + std::to_string(channels) + " channels of audio.");
        EXPECT_TRUE(n.guardIntact());
        // Asking again gives the same text.
        EXPECT_EQ(Ask(file->PrivateData()).text(), n.text());
    }
}

TEST_F(EditNotice, FilesNotSplitGetNoText) {
    struct Case {
        int channels;
        bool split;
        int32_t stream;
        int32_t described;
    };
    // Mono and stereo get no text even with splitting on, nor do six channels with it off. Of
    // eight split channels, stream 7 is the last (0 to 7), so it answers resLastChannel and stays
    // silent.
    for (const Case& c : {Case{1, true, 0, resOk}, Case{2, true, 0, resOk}, Case{6, false, 0, resOk},
                          Case{8, true, 7, resLastChannel}}) {
        Ketch::Feature::SetMultipleSequences(c.split);
        int32_t described = 0;
        auto file = OpenDescribed(Source(c.channels), &described, false, c.stream);
        ASSERT_EQ(described, c.described) << c.channels;
        const Notice n = Ask(file->PrivateData());
        EXPECT_EQ(n.result, resOk);
        // The result is resOk with or without a text, so the buffer alone shows that nothing was
        // said.
        EXPECT_TRUE(n.untouched()) << c.channels << " channels, stream " << c.stream;
    }
    const Notice none = Ask(nullptr);
    EXPECT_EQ(none.result, resOk);
    EXPECT_TRUE(none.untouched());
}

// Channels that none of the six outputs carries are never lost without a
// word: more than six unmasked channels, or a layout of speakers beyond the
// six (sides beside the back pair, a back centre).
TEST_F(EditNotice, ChannelsTheOutputsCannotCarryAreNamed) {
    Ketch::Feature::SetMultipleSequences(false);
    struct Case {
        const char* name;
        std::string path;
        int channels;
        int presented;
    };
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=d=0.1' -c:a pcm_s16le ";
    const std::string sideAndBack = dir_.File("7.1.wav");
    const std::string backCentre = dir_.File("6.1.wav");
    ASSERT_TRUE(wave_test::RunQuietly(ffmpeg + "-af 'aformat=channel_layouts=7.1' " + Quoted(sideAndBack)));
    ASSERT_TRUE(wave_test::RunQuietly(ffmpeg + "-af 'aformat=channel_layouts=6.1' " + Quoted(backCentre)));
    // With splitting off all three open as one stream. The 6.1 file, for example, has 7 channels
    // of which 6 are presented, so one would be missing without a word.
    for (const Case& c : {Case{"plain, 8 channels", Source(8), 8, 6}, Case{"7.1", sideAndBack, 8, 6},
                          Case{"6.1", backCentre, 7, 6}}) {
        SCOPED_TRACE(c.name);
        int32_t described = -1;
        auto file = OpenDescribed(c.path, &described);
        ASSERT_EQ(described, resOk);
        const Notice n = Ask(file->PrivateData());
        EXPECT_EQ(n.result, resOk);
        EXPECT_EQ(n.text(), "Source image contains " + std::to_string(c.channels) +
                                " channels of audio, of which " + std::to_string(c.presented) +
                                " are presented.");
    }
}

TEST_F(EditNotice, LoadedTranslationReachesTheText) {
    Ketch::Feature::SetMultipleSequences(true);
    int32_t described = 0;
    auto file = OpenDescribed(Source(8), &described);
    ASSERT_EQ(described, resMoreChannels);

    // Set after the file was described, so the text has to be looked up when the notice is asked
    // for. %1 takes the channel count.
    Plinth::config::Localizer::Get()->SetTranslation(kKeyPath, u"Die Quelle enthält %1 Audiokanäle.");
    EXPECT_EQ(Ask(file->PrivateData()).text(), "Die Quelle enth\xC3\xA4lt 8 Audiokan\xC3\xA4le.");

    // A translation longer than the host's buffer is cut at a character
    // boundary, within the buffer.
    Plinth::UTF16String longText = u"%1 ";
    for (int i = 0; i < 200; ++i) longText += u"ä";
    Plinth::config::Localizer::Get()->SetTranslation(kKeyPath, longText);
    const Notice n = Ask(file->PrivateData());
    EXPECT_TRUE(n.guardIntact());
    // Builds the longest text that fits with its NUL, adding the two-byte letter only whole. With
    // a capacity of 256, for instance, it would end at 254 bytes, as one more letter would need
    // 256 and leave no room for the NUL.
    std::string expected = "8 ";
    while (expected.size() + 2 <= kNoticeTextCapacity - 1) expected += "\xC3\xA4";
    EXPECT_EQ(n.text(), expected);
}

}  // namespace
}  // namespace wave_test
