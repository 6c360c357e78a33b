// The descriptive chunks of Broadcast WAVE files, read from and built into
// their bytes: "bext" (broadcast extension), "iXML" and the "INFO" list.
// Used by the time code and metadata calls, and by hosts that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvex {

// The bext body: fixed fields of 602 bytes, then the coding history.
inline constexpr std::size_t kBextFixedBytes = 602;
// Bodies shorter than this carry no time reference.
inline constexpr std::size_t kBextTimeReferenceEnd = 346;

struct BextFields {
    std::string description;          // 256 bytes
    std::string originator;           // 32
    std::string originatorReference;  // 32
    std::string originationDate;      // 10, "yyyy-mm-dd"
    std::string originationTime;      // 8, "hh:mm:ss"
    bool hasTimeReference = false;
    uint64_t timeReference = 0;  // samples since midnight
    uint16_t version = 0;        // 0, 1 or 2
    std::string umid;            // hex of the 64 bytes, empty when all zero (version 1 on)
    // Version 2 on; 0x7FFF where unknown. Hundredths of LUFS, LU or dB.
    std::optional<int16_t> loudnessValue, loudnessRange, maxTruePeakLevel, maxMomentaryLoudness,
        maxShortTermLoudness;
    std::string codingHistory;
};

// The fields of a body of any length: text fields end at their first NUL,
// fields past the body's end are empty.
BextFields ParseBext(const uint8_t* body, std::size_t size);

// The iXML values hosts show, as the file states them (empty when absent).
struct IxmlFields {
    std::string project, scene, take, tape, note;
    std::string timecodeRate;                     // SPEED/TIMECODE_RATE, "30000/1001"
    std::string timecodeFlag;                     // SPEED/TIMECODE_FLAG, "DF" or "NDF"
    std::optional<uint64_t> timestampSamples;     // SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI/LO
    std::optional<uint32_t> timestampSampleRate;  // SPEED/TIMESTAMP_SAMPLE_RATE
};
IxmlFields ParseIxml(std::string_view xml);

// The text of an element reached by a path of names ("SPEED/TIMECODE_RATE"),
// entities decoded; nullopt when the document has no such element.
std::optional<std::string> IxmlElementText(std::string_view xml, std::string_view path);
// The document with that element's text replaced, or the element added at
// the end of its parent (the parent, if missing, at the end of the root).
// nullopt when the document has no root element to add to.
std::optional<std::string> WithIxmlElement(std::string_view xml, std::string_view path,
                                           std::string_view text);

// One item of an INFO list: a four-character code and its text.
struct InfoItem {
    uint32_t id;  // read little-endian from its characters
    std::string text;
};
// The items of a LIST chunk body of type "INFO" (nullopt for another type).
// Texts end at their first NUL.
std::optional<std::vector<InfoItem>> ParseInfoList(const uint8_t* body, std::size_t size);
// A LIST body of type "INFO" holding the items, each text ended by a NUL
// and padded to an even length.
std::vector<uint8_t> BuildInfoList(const std::vector<InfoItem>& items);

// One cue point of a "cue " chunk: its identifier and its sample frame
// (dwSampleOffset, the position in the data chunk).
struct CuePoint {
    uint32_t id;
    uint32_t sampleOffset;
};
// The points of a "cue " body, as many as both its count and its size hold.
std::vector<CuePoint> ParseCuePoints(const uint8_t* body, std::size_t size);

// The INFO codes of the RIFF standard and the common extensions, with the
// names people know them by ("INAM" is "title"). Codes outside the table are
// no INFO items to the metadata calls.
bool IsInfoCode(uint32_t id);
// Every code of the table, in its order (the common ones first).
std::vector<uint32_t> InfoCodes();
// "title", "artist", ...; null for a code outside the table.
const char* InfoName(uint32_t id);
// The code for a name or for the code's own four characters; nullopt when neither.
std::optional<uint32_t> InfoCodeByName(std::string_view name);

}  // namespace corvex
