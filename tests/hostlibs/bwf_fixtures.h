// Broadcast WAVE pieces built byte by byte (bext of each version, iXML,
// LIST INFO), and what independent readers (ffprobe, libsndfile) make of a
// file's descriptive chunks.
#pragma once

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "corvex/time_code.h"
#include "riff_fixtures.h"

namespace hostlibs_test {

// Builds Broadcast WAVE chunk bodies in memory, drives the library's time code calls on files, and
// collects what ffprobe and libsndfile read from the same files. A test fills a BextFields,
// BextBody turns it into bytes, and wave_test::Chunk wraps those for the RIFF file under test. The
// builders write the bytes and XML themselves instead of calling the library's own bext and iXML
// code. ReadTimeCode and WriteTimeCode convert between the C interface's buffers and Strings, so
// one array can serve as both input and expected value.
struct BextFields {
    std::string description;
    std::string originator;
    std::string originatorReference;
    std::string date;
    std::string time;
    uint64_t timeReference = 0;
    uint16_t version = 1;
    std::string codingHistory;
};

// Text longer than width is cut and shorter text leaves the zeros already there. No terminator is
// added: a date such as 2024-05-06 fills all 10 bytes and the time follows directly at 330. The
// caller must have sized b to reach at + width, since nothing here checks it.
inline void PutText(Bytes& b, std::size_t at, std::size_t width, const std::string& text) {
    std::memcpy(b.data() + at, text.data(), std::min(width, text.size()));
}

// The 602 fixed bytes as EBU Tech 3285 lays them out for the version, then
// the coding history.
inline Bytes BextBody(const BextFields& s) {
    Bytes b(602, 0);
    PutText(b, 0, 256, s.description);
    PutText(b, 256, 32, s.originator);
    PutText(b, 288, 32, s.originatorReference);
    PutText(b, 320, 10, s.date);
    PutText(b, 330, 8, s.time);
    // Low byte first: 172800000 is 0x0A4CB800 and is stored as 00 B8 4C 0A, then four zero bytes.
    for (int i = 0; i < 8; ++i) b[338 + i] = uint8_t(s.timeReference >> (8 * i));
    b[346] = uint8_t(s.version);
    if (s.version >= 1) b[348] = 0x06;  // a UMID's first byte
    if (s.version >= 2) {
        for (int i = 0; i < 5; ++i) {  // loudness values unknown: 0x7FFF
            b[412 + 2 * i] = 0xFF;
            b[413 + 2 * i] = 0x7F;
        }
    }
    // The history starts at byte 602, so without one the body is exactly 602 bytes long.
    b.insert(b.end(), s.codingHistory.begin(), s.codingHistory.end());
    return b;
}

// A version 1 bext placing the file at timeReference.
inline Bytes BextAt(uint64_t timeReference, const std::string& description = "") {
    BextFields fields;
    fields.timeReference = timeReference;
    fields.description = description;
    return BextBody(fields);
}

inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An iXML document with a SPEED element holding what is given.
inline Bytes IxmlBody(const std::string& rate, const std::string& flag, const std::string& tape,
                      std::optional<uint64_t> stamp = std::nullopt, uint32_t stampRate = 0) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
        "<PROJECT>Harbour</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE>";
    // An empty argument leaves its element out altogether, which is how a test states no tape,
    // rate or flag. Text goes in unescaped, so it must not hold XML markup characters.
    if (!tape.empty()) xml += "<TAPE>" + tape + "</TAPE>";
    xml += "<SPEED>";
    if (!rate.empty()) xml += "<TIMECODE_RATE>" + rate + "</TIMECODE_RATE>";
    if (!flag.empty()) xml += "<TIMECODE_FLAG>" + flag + "</TIMECODE_FLAG>";
    // Presence is tested, not value, so a stamp of 0 is still written. The halves are decimal:
    // 4320000000 gives HI 1 and LO 25032704.
    if (stamp) {
        xml += "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>" + std::to_string(*stamp >> 32) +
               "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
               std::to_string(*stamp & 0xFFFFFFFFu) + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>";
    }
    // Zero means no rate of its own. With 24000, a stamp of 86400000 is 3600 seconds, or one hour.
    if (stampRate != 0)
        xml += "<TIMESTAMP_SAMPLE_RATE>" + std::to_string(stampRate) + "</TIMESTAMP_SAMPLE_RATE>";
    xml += "</SPEED></BWFXML>\n";
    return TextBytes(xml);
}

// 16-bit mono at rate, of frames frames.
inline Bytes Mono16Format(uint32_t rate) {
    wave_test::Format f;
    f.channels = 1;
    f.bits = 16;
    f.rate = rate;
    return wave_test::Chunk("fmt ", wave_test::FmtBody(f));
}

// The multiplier is odd, so the byte pattern repeats only after 256 bytes and shifted or lost
// audio shows up in a comparison. It begins 7, 36, 65.
inline Bytes Pcm16(std::size_t frames) {
    Bytes b(frames * 2);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 29 + 7);
    return b;
}

// The five strings as vfwGetTimeCode gives them.
using Strings = std::array<std::string, 5>;
struct TimeCodeResult {
    int32_t status;
    Strings strings;
};
// The buffers start zeroed, so a string the call leaves alone comes back empty. The four integers
// are outputs that these tests do not look at.
inline TimeCodeResult ReadTimeCode(HANDLE h) {
    char s[5][256] = {};
    TimeCodeResult r{};
    int32_t n[4];
    r.status = vfwGetTimeCode(h, s[0], &n[0], &n[1], s[1], &n[2], &n[3], s[2], s[3], s[4]);
    for (int i = 0; i < 5; ++i) r.strings[i] = s[i];
    return r;
}
// Opens the path anew on each call, so the result reflects what another program has since written.
inline TimeCodeResult ReadTimeCode(const std::string& path) {
    KernelFile file(path, GENERIC_READ);
    return ReadTimeCode(file.get());
}

// The block starts zeroed and at most size - 1 bytes are copied, so each field stays terminated
// and longer text is cut silently. The sizes are taken from the members because sizeof on the char
// pointers would give the pointer's size.
inline TimeCodeBlock BlockOf(const Strings& s) {
    TimeCodeBlock block{};
    char* fields[5] = {block.string1, block.string2, block.string3, block.string4, block.string5};
    const std::size_t sizes[5] = {sizeof block.string1, sizeof block.string2, sizeof block.string3,
                                  sizeof block.string4, sizeof block.string5};
    for (int i = 0; i < 5; ++i) std::memcpy(fields[i], s[i].data(), std::min(s[i].size(), sizes[i] - 1));
    return block;
}

inline int32_t WriteTimeCode(const std::string& path, const Strings& s) {
    KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
    const TimeCodeBlock block = BlockOf(s);
    return vfwAddTimeData(file.get(), &block);
}

// ffprobe's format tags, or nullopt when ffprobe refuses the file.
inline std::optional<std::map<std::string, std::string>> FfprobeTags(const std::string& path) {
    // This first run only looks at success, so a refused file gives nullopt while a readable file
    // without tags gives an empty map.
    if (!RunQuietly("ffprobe -v error " + Quoted(path))) return std::nullopt;
    std::map<std::string, std::string> tags;
    const std::string out =
        wave_test::RunCapturing("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                Quoted(path) + " 2>/dev/null")
            .out;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("TAG:", 0) != 0) continue;
        // The first equals sign splits the line, so a value may contain more of them. In
        // "TAG:title=My Title" it is at 9, giving the 5 characters from 4 as the key.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

// What libsndfile reads of the bext chunk and the strings.
struct SndfileView {
    bool hasBext = false;
    std::string description;
    uint64_t timeReference = 0;
    std::string title, artist, comment;
};
inline std::optional<SndfileView> ReadWithSndfileMetadata(const std::string& path) {
    wave_test::SndfileReader file(path);
    if (!file.ok()) return std::nullopt;
    SndfileView view;
    SF_BROADCAST_INFO bext{};
    // Without a bext chunk the command does not return SF_TRUE, and hasBext stays false with the
    // other bext fields at their defaults.
    if (sf_command(file.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        view.hasBext = true;
        // A description that fills its field has no terminator, so the length is bounded by the
        // field.
        view.description = std::string(bext.description, strnlen(bext.description, sizeof bext.description));
        view.timeReference = (uint64_t(bext.time_reference_high) << 32) | bext.time_reference_low;
    }
    auto text = [&](int which) {
        // A missing string comes back as null and is shown as empty, so the view does not tell
        // missing from empty.
        const char* s = sf_get_string(file.get(), which);
        return s ? std::string(s) : std::string();
    };
    view.title = text(SF_STR_TITLE);
    view.artist = text(SF_STR_ARTIST);
    view.comment = text(SF_STR_COMMENT);
    return view;
}

}  // namespace hostlibs_test
