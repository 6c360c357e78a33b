// Arbitrary bytes as a file's cue points and their associated data, through
// the media library's cue sheet reader and its in-place editor: an add, a
// remove and a relabel chosen from the input, in an order it chooses, each
// read back. An input that begins like a RIFF file is the whole file;
// anything else becomes the bodies of a cue chunk and an adtl list in a small
// valid file, so that mutations reach the sheet's parser rather than the
// RIFF header's. Some inputs meet one platform failure on the way.
//
// After every edit: the audio bytes of each data chunk are as they were; an
// edit that fails before writing leaves every byte of the file's RIFF chunk
// as it was; and the sheet
// read back is the changed one when the editor says readers see it, or else
// the one before.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "corvex/cue_points.h"
#include "corvex/time_code.h"
#include "fuzz_session.h"
#include "win32/kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void PutChunk(Bytes& b, const char* id, const uint8_t* body, size_t size) {
    b.insert(b.end(), id, id + 4);
    PutU32(b, uint32_t(size));
    b.insert(b.end(), body, body + size);
    if (size & 1) b.push_back(0);
}

bool LooksLikeRiff(const uint8_t* data, size_t size) {
    return size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RF64", 4) == 0 ||
                         std::memcmp(data, "BW64", 4) == 0);
}

// 16-bit mono PCM with 32 frames of a pattern, then the input's first byte
// choosing where it splits into the cue body and the adtl list's body (the
// list type comes from the input too), which of the two comes first and
// whether filler room stands between.
Bytes WrapAsSheet(const uint8_t* data, size_t size) {
    const uint8_t shape = size > 0 ? data[0] : 0;
    const uint8_t* rest = size > 0 ? data + 1 : data;
    const size_t restSize = size > 0 ? size - 1 : 0;
    const size_t split = restSize * (shape & 0x3f) / 0x3f;

    Bytes body(4);
    std::memcpy(body.data(), "WAVE", 4);
    const uint8_t fmt[16] = {1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0};
    PutChunk(body, "fmt ", fmt, sizeof fmt);
    Bytes audio(64);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 37 + 11);
    PutChunk(body, "data", audio.data(), audio.size());
    const auto cue = [&] { PutChunk(body, "cue ", rest, split); };
    const auto list = [&] { PutChunk(body, "LIST", rest + split, restSize - split); };
    if (shape & 0x40) {
        list();
        cue();
    } else {
        cue();
        list();
    }
    if (shape & 0x80) {
        const Bytes filler(48, 0);
        PutChunk(body, "JUNK", filler.data(), filler.size());
    }
    Bytes file;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    PutU32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

struct Span {
    size_t at;
    size_t size;
};

// The audio bytes of each top-level data chunk: to the end of the file when
// its size is 0 or past the file, or, in a 64-bit file, as its ds64 says.
std::vector<Span> AudioSpans(const Bytes& file) {
    std::vector<Span> spans;
    if (file.size() < 12 || !LooksLikeRiff(file.data(), file.size())) return spans;
    std::optional<uint64_t> ds64Data;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint8_t* header = file.data() + at;
        const uint32_t size = U32(header + 4);
        const size_t body = at + 8;
        if (std::memcmp(header, "ds64", 4) == 0 && size >= 16 && body + 16 <= file.size())
            ds64Data = uint64_t(U32(file.data() + body + 8)) | uint64_t(U32(file.data() + body + 12)) << 32;
        uint64_t length = size;
        if (size == 0xffffffffu && ds64Data) length = *ds64Data;
        if (std::memcmp(header, "data", 4) == 0) {
            const uint64_t left = file.size() - body;
            spans.push_back({body, size_t(length == 0 || length > left ? left : length)});
        }
        if (length > file.size() - body) break;
        at = body + size_t(length) + (length & 1);
    }
    return spans;
}

Bytes ReadWhole(const std::string& path) {
    Bytes bytes;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return bytes;
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, fp)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(fp);
    return bytes;
}

// An editor first cuts off filler left past the RIFF chunk by an append or
// a shrink that did not finish: no reader saw it, and it is the one write
// an edit may make before it reads the sheet.
bool CutFillerTail(const Bytes& before, const Bytes& after) {
    if (after.size() >= before.size() || !std::equal(after.begin(), after.end(), before.begin()))
        return false;
    const size_t tail = std::min<size_t>(before.size() - after.size(), 4);
    return std::memcmp(before.data() + after.size(), "JUNK", tail) == 0;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_cue: %s\n", what);
    std::abort();
}

// For the report of a failed check.
void PrintMarkers(const char* title, const std::vector<corvex::CueMarker>& markers) {
    std::fprintf(stderr, "%s:\n", title);
    for (const corvex::CueMarker& m : markers) {
        std::fprintf(stderr, "  id %u frame %u position %u chunk %08x '%s' region %s\n", m.id, m.frame,
                     m.position, m.chunk, m.label.c_str(),
                     m.regionLength ? std::to_string(*m.regionLength).c_str() : "-");
    }
}

// The points in order with every stored field. Labels and regions are kept
// by identifier, so points sharing one read back with one label and region
// between them: that of any of those points.
bool ReadsBackAs(const std::vector<corvex::CueMarker>& reread,
                 const std::vector<corvex::CueMarker>& expected) {
    if (reread.size() != expected.size()) return false;
    for (size_t i = 0; i < reread.size(); ++i) {
        const corvex::CueMarker& x = reread[i];
        const corvex::CueMarker& y = expected[i];
        if (x.id != y.id || x.position != y.position || x.chunk != y.chunk || x.chunkStart != y.chunkStart ||
            x.blockStart != y.blockStart || x.frame != y.frame)
            return false;
        const bool labelOfOne =
            std::any_of(expected.begin(), expected.end(),
                        [&](const corvex::CueMarker& m) { return m.id == x.id && m.label == x.label; });
        const bool regionOfOne = std::any_of(
            expected.begin(), expected.end(),
            [&](const corvex::CueMarker& m) { return m.id == x.id && m.regionLength == x.regionLength; });
        if (!labelOfOne || !regionOfOne) return false;
    }
    return true;
}

std::string LabelFrom(fuzz::Choices& choose) {
    static const char* kLabels[] = {"", "Verse", "A longer label, with room for an odd pad", "x"};
    switch (choose.Below(6)) {
        case 4: return std::string("cut\0here", 8);  // refused: a label holds no NUL
        case 5: return std::string(size_t(choose.Below(600)), char('a' + choose.Below(26)));
        default: return kLabels[choose.Below(4)];
    }
}

enum class Edit { kAdd, kRemove, kRelabel };

struct Paths {
    Paths() {
        const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        file = dir + "/wave-fuzz-cue-" + std::to_string(getpid()) + ".wav";
        wide.assign(file.begin(), file.end());
    }
    ~Paths() { std::remove(file.c_str()); }
    std::string file;
    std::u16string wide;
};

void ApplyAndCheck(const Paths& paths, Edit edit, fuzz::Choices& choose) {
    const Bytes before = ReadWhole(paths.file);
    const std::vector<Span> audio = AudioSpans(before);

    std::optional<corvex::CueSheet> given, changed;
    bool refusedByChange = false;
    const auto change = [&](corvex::CueSheet& sheet) -> int32_t {
        given = sheet;
        auto& markers = sheet.markers;
        // One past the last index names a point the sheet does not have.
        const size_t pick = size_t(choose.Below(markers.size() + 1));
        switch (edit) {
            case Edit::kAdd: {
                corvex::CueMarker marker =
                    corvex::MarkerAt(corvex::FreeCueId(sheet), uint32_t(choose.Next()));
                marker.label = LabelFrom(choose);
                if (choose.Coin()) marker.regionLength = uint32_t(choose.Below(100000));
                markers.push_back(marker);
                break;
            }
            case Edit::kRemove:
                if (pick == markers.size()) {
                    refusedByChange = true;
                    return kVfwNotFound;
                }
                markers.erase(markers.begin() + ptrdiff_t(pick));
                break;
            case Edit::kRelabel:
                if (pick == markers.size()) {
                    refusedByChange = true;
                    return kVfwNotFound;
                }
                markers[pick].label = LabelFrom(choose);
                break;
        }
        changed = sheet;
        return kVfwOk;
    };

    bool visible = false;
    int32_t status;
    {
        fuzz::InjectedFault fault(choose);
        HANDLE file =
            CreateFileW(paths.wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        status = corvex::EditCueSheet(file, change, &visible);
        CloseHandle(file);
    }

    const Bytes after = ReadWhole(paths.file);
    for (const Span& span : audio) {
        if (after.size() < span.at + span.size ||
            !std::equal(before.begin() + ptrdiff_t(span.at), before.begin() + ptrdiff_t(span.at + span.size),
                        after.begin() + ptrdiff_t(span.at)))
            Fail("the edit changed audio bytes of a data chunk");
    }
    bool nulLabel = false;
    if (changed) {
        for (const corvex::CueMarker& m : changed->markers)
            nulLabel |= m.label.find('\0') != std::string::npos;
    }
    // Refused by the change, for a label holding a NUL, or before the sheet
    // was read (a file the editor cannot take).
    if (refusedByChange || nulLabel || !given) {
        if (status == kVfwOk) Fail("a refused edit reported success");
        if (after != before && !CutFillerTail(before, after)) {
            const auto differ = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
            std::fprintf(stderr, "edit %d, status %d: %zu bytes, then %zu, first change at %zd\n", int(edit),
                         status, before.size(), after.size(), differ.first - before.begin());
            Fail("a refused edit wrote to the file");
        }
        return;
    }
    if (status == kVfwOk && !visible) Fail("a successful edit says readers do not see it");

    HANDLE file = CreateFileW(paths.wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("the edited file cannot be opened again");
    corvex::CueSheet reread;
    const int32_t readStatus = corvex::ReadCueSheet(file, &reread);
    CloseHandle(file);
    if (readStatus != kVfwOk) Fail("the edited file's sheet cannot be read back");
    const corvex::CueSheet& expected = visible ? *changed : *given;
    if (!ReadsBackAs(reread.markers, expected.markers)) {
        std::fprintf(stderr, "edit %d, status %d, visible %d\n", int(edit), status, int(visible));
        PrintMarkers("before", given->markers);
        PrintMarkers("expected", expected.markers);
        PrintMarkers("read back", reread.markers);
        Fail(visible ? "the sheet read back is not the changed one"
                     : "a failed edit changed the sheet readers see");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Paths paths;
    fuzz::Choices choose(data, size);
    if (LooksLikeRiff(data, size)) {
        if (!fuzz::WriteInput(paths.file, data, size)) return 0;
    } else {
        const Bytes file = WrapAsSheet(data, size);
        if (!fuzz::WriteInput(paths.file, file.data(), file.size())) return 0;
    }
    Edit order[] = {Edit::kAdd, Edit::kRemove, Edit::kRelabel};
    for (size_t i = 2; i > 0; --i) std::swap(order[i], order[choose.Below(i + 1)]);
    for (const Edit edit : order) ApplyAndCheck(paths, edit, choose);
    return 0;
}
