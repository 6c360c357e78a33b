// Arbitrary bytes as a WAV file, through the side requests a host makes
// between describe and dispose: can-trim and trim (with the room it sizes
// from the source's chunks), time code, metadata and
// the channel-count notice; some inputs with one platform or host failure on
// the way.
#include <cstring>
#include <vector>

#include "fuzz_session.h"
#include "ketch/feature.h"

namespace {

int32_t XIMPORT_CDECL Progress(uint32_t done, uint32_t total, void* data) {
    auto* budget = static_cast<uint32_t*>(data);
    (void)done;
    (void)total;
    return (*budget)-- > 0 ? wave_import::kTrimProgressGoOn : wave_import::kTrimProgressStop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Session& s = fuzz::TheSession();
    const fuzz::InputScope scope(s);
    if (!fuzz::WriteInput(s.inputPath, data, size)) return 0;
    fuzz::Choices choose(data, size);
    Ketch::Feature::SetMultipleSequences(choose.Coin());
    fuzz::InjectedFault fault(choose);

    host_app::ImportedFile file(*s.host, *s.module);
    // A trim opens its source again sharing only reading, which a host's
    // own writing handle bars: read-only opens reach the copy and its
    // metadata room over the source's chunks, the others the writes.
    const bool readWrite = choose.Coin();
    if (file.Open(s.inputPath, readWrite) != wave_import::resOk) return 0;
    file.Describe(int32_t(choose.Below(4)));

    std::string notice;
    file.NoticeText(notice);

    if (file.PrivateData() != nullptr && file.CanTrim() == wave_import::resOk) {
        const int64_t total = file.Info().frameCount;
        uint32_t start = uint32_t(choose.Below(uint64_t(total > 0 ? total : 0) + 3));
        uint32_t frames = uint32_t(choose.Below(200000));
        uint32_t budget = uint32_t(choose.Below(4));
        file.Trim(start, frames, s.outputPath, choose.Coin() ? Progress : nullptr,
                  choose.Coin() ? &budget : nullptr);
    }

    wave_import::TimeCodeRecord tc{};
    file.GetTimeCode(tc);
    if (choose.Coin()) {
        tc.valid = wave_import::kRecordValid;
        std::memset(tc.string5, 'x', sizeof tc.string5);  // unterminated: the module must bound it
        static const char* kStarts[] = {"01:00:00:00", "00:01:00;02", "23:59:59:29", "no time code"};
        static const char* kRates[] = {"25", "29.97 DF", "23.976", "", "59.94DF"};
        std::strcpy(tc.string1, kStarts[choose.Below(4)]);
        std::strcpy(tc.string2, kRates[choose.Below(5)]);
        file.SetTimeCode(tc);
        file.GetTimeCode(tc);
    }

    static const char* kTypes[] = {"bext", "iXML", "cue ", "fmt ", "data", "LIST", "abcd", "INAM", "ICMT"};
    const uint32_t type = host_app::FourCC(kTypes[choose.Below(9)]);
    std::vector<uint8_t> item;
    file.GetMetadata(type, item);
    if (choose.Coin()) {
        // Up to past a bext's 602 fixed bytes.
        std::vector<uint8_t> payload(choose.Below(700), uint8_t(choose.Next()));
        file.SetMetadata(type, payload);
        file.GetMetadata(type, item);
    }
    file.Dispose();
    return 0;
}
