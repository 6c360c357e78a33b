/*
 * Turns chunk bodies already in memory into plain fields, and builds INFO lists and edited iXML
 * documents back into bytes or text. The bext, INFO and cue readers check a field's place against
 * the body's size before loading it, so a short body gives fewer fields, not a read past its end.
 * The iXML reader and editor share one way down a path: it is split at its slashes, and each name
 * found narrows the range in which the next is sought. The functions keep no state between calls
 * and need no order; the INFO lookups all draw on one constant table.
 */
#include "corvex/broadcast_wave.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "little_endian.h"
#include "riff_items.h"

namespace corvex {
namespace {

using host_libs::LoadU16;
using host_libs::LoadU32;

// A text field of the body, ended by its first NUL or its width, and empty
// where the body stops before it.
std::string TextField(const uint8_t* body, std::size_t size, std::size_t at, std::size_t width) {
    if (at >= size) return {};
    // The check above keeps this subtraction from wrapping. A field that fills its width has no
    // NUL, as the 10-character date "2024-01-31" does in its 10 bytes, so the length must be
    // bounded by the width.
    width = std::min(width, size - at);
    const auto* text = reinterpret_cast<const char*>(body + at);
    return std::string(text, strnlen(text, width));
}

// bext field offsets.
constexpr std::size_t kDescriptionAt = 0, kOriginatorAt = 256, kOriginatorReferenceAt = 288, kDateAt = 320,
                      kTimeAt = 330, kTimeReferenceAt = 338, kVersionAt = 346, kUmidAt = 348,
                      kLoudnessAt = 412;

// Returns a view into the caller's text, which must outlive it. The casts matter because isspace
// is undefined for negative values, which bytes above 127 would give where char is signed.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// One pass from left to right, in which decoded output is not looked at again: "&amp;lt;" becomes
// the text "&lt;", not "<".
std::string DecodeEntities(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An '&' that starts none of the five entities is copied as it stands, so a numeric
        // reference such as "&#233;" stays in the text.
        if (!replaced) out += text[i++];
    }
    return out;
}

// Quotes need no escape because the result is placed between tags, not inside an attribute.
// DecodeEntities reverses this exactly.
std::string EncodeEntities(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// An element's extent in the document: from its start tag's '<' to past
// its end tag, and its content between them.
struct Element {
    // Offsets into the whole document, not into a parent. "<TAKE>3</TAKE>" at offset 0 gives 0, 6,
    // 7 and 14. A self-closing element has contentStart, contentEnd and end all equal, which is
    // how WithIxmlElement recognises one.
    std::size_t start, contentStart, contentEnd, end;
};

// The first element of that name within [from, to): a start tag "<NAME>" or
// "<NAME attr...>", and the first "</NAME>" after it. iXML nests no element
// inside one of the same name.
std::optional<Element> FindElement(std::string_view xml, std::string_view name, std::size_t from,
                                   std::size_t to) {
    // Left without its '>' so that a start tag with attributes matches too. The search is by text
    // alone, so a match may lie at any depth within the range.
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    for (std::size_t at = xml.find(open, from); at != std::string_view::npos && at < to;
         at = xml.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        if (after >= xml.size()) return std::nullopt;
        const char next = xml[after];
        // The open text also matches the beginning of a longer name: "<TAKE" is found in
        // "<TAKE_ID>", where the next character is '_', and the search goes on.
        if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;
        const std::size_t tagEnd = xml.find('>', after);
        if (tagEnd == std::string_view::npos || tagEnd >= to) return std::nullopt;
        if (xml[tagEnd - 1] == '/') return Element{at, tagEnd + 1, tagEnd + 1, tagEnd + 1};  // <NAME/>
        const std::size_t closeAt = xml.find(close, tagEnd + 1);
        // An end tag beyond the range belongs outside the parent being searched, so the element
        // does not count as found.
        if (closeAt == std::string_view::npos || closeAt + close.size() > to) return std::nullopt;
        return Element{at, tagEnd + 1, closeAt, closeAt + close.size()};
    }
    return std::nullopt;
}

// "SPEED/TIMECODE_RATE" gives "SPEED" and "TIMECODE_RATE", as views into path. An empty path gives
// no parts, which both callers answer with nullopt.
std::vector<std::string_view> PathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The root element's content range: everything inside the first element
// after any declaration and comments.
std::optional<Element> RootElement(std::string_view xml) {
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        if (at + 1 < xml.size() && (xml[at + 1] == '?' || xml[at + 1] == '!')) continue;
        std::size_t nameEnd = at + 1;
        while (nameEnd < xml.size() && xml[nameEnd] != '>' && xml[nameEnd] != '/' &&
               !std::isspace(static_cast<unsigned char>(xml[nameEnd]))) {
            ++nameEnd;
        }
        // The search starts at this very tag, so it finds the root itself. A root without its end
        // tag gives nullopt, and WithIxmlElement then makes no edit.
        return FindElement(xml, xml.substr(at + 1, nameEnd - at - 1), at, xml.size());
    }
    return std::nullopt;
}

// The whole trimmed text must be digits: " 48000 " is accepted, while "48000Hz", "-1", an empty
// text and a value past 64 bits give nullopt.
std::optional<uint64_t> ParseNumber(std::string_view text) {
    text = Trim(text);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The fifth byte of code is its NUL, which lets InfoCodeByName compare it as a string.
struct NamedInfo {
    const char code[5];
    const char* name;
};

// The codes of the RIFF standard's INFO list and those other writers add;
// names follow the tags ffprobe and mediainfo show.
constexpr NamedInfo kInfoNames[] = {
    {"INAM", "title"},        {"IART", "artist"},
    {"ICMT", "comment"},      {"ICRD", "date"},
    {"IGNR", "genre"},        {"ISFT", "software"},
    {"ICOP", "copyright"},    {"IPRD", "album"},
    {"ITRK", "track"},        {"IPRT", "part"},
    {"IENG", "engineer"},     {"ITCH", "technician"},
    {"ISBJ", "subject"},      {"IKEY", "keywords"},
    {"ISRC", "source"},       {"ISRF", "source_form"},
    {"IMED", "medium"},       {"IARL", "archival_location"},
    {"ICMS", "commissioned"}, {"ICRP", "cropped"},
    {"IDIM", "dimensions"},   {"IDPI", "dots_per_inch"},
    {"ILGT", "lightness"},    {"IPLT", "palette"},
    {"ISHP", "sharpness"},    {"ILNG", "language"},
    {"ISMP", "timecode"},     {"IDIT", "digitization_date"},
};

}  // namespace

BextFields ParseBext(const uint8_t* body, std::size_t size) {
    BextFields f;
    f.description = TextField(body, size, kDescriptionAt, 256);
    f.originator = TextField(body, size, kOriginatorAt, 32);
    f.originatorReference = TextField(body, size, kOriginatorReferenceAt, 32);
    f.originationDate = TextField(body, size, kDateAt, 10);
    f.originationTime = TextField(body, size, kTimeAt, 8);
    if (size >= kBextTimeReferenceEnd) {
        f.hasTimeReference = true;
        // Two little-endian words, the low one first: low 0 with high 1 is 4294967296 samples. The
        // high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
        f.timeReference = uint64_t(LoadU32(body + kTimeReferenceAt)) |
                          (uint64_t(LoadU32(body + kTimeReferenceAt + 4)) << 32);
    }
    if (size >= kVersionAt + 2) f.version = LoadU16(body + kVersionAt);
    // The UMID is taken from version 1 on, and one of all zeros counts as absent, leaving the
    // string empty. Otherwise its 64 bytes become 128 lowercase hex digits.
    if (f.version >= 1 && size >= kUmidAt + 64 &&
        std::any_of(body + kUmidAt, body + kUmidAt + 64, [](uint8_t b) { return b != 0; })) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < 64; ++i) {
            f.umid += kHex[body[kUmidAt + i] >> 4];
            f.umid += kHex[body[kUmidAt + i] & 15];
        }
    }
    if (f.version >= 2 && size >= kLoudnessAt + 10) {
        // The order of these pointers must follow the order of the values in the body, at offsets
        // 412, 414, 416, 418 and 420. Going through int16_t restores the sign: the stored 0xF6FC
        // reads as -2308.
        std::optional<int16_t>* values[5] = {&f.loudnessValue, &f.loudnessRange, &f.maxTruePeakLevel,
                                             &f.maxMomentaryLoudness, &f.maxShortTermLoudness};
        for (int i = 0; i < 5; ++i) *values[i] = int16_t(LoadU16(body + kLoudnessAt + 2 * i));
    }
    // Whatever follows the fixed part, up to its first NUL, is the coding history. The test also
    // keeps the unsigned subtraction from wrapping.
    if (size > kBextFixedBytes)
        f.codingHistory = TextField(body, size, kBextFixedBytes, size - kBextFixedBytes);
    return f;
}

std::optional<std::string> IxmlElementText(std::string_view xml, std::string_view path) {
    // The search begins with the whole document, so a path leaves out the root's name: "TAPE" is
    // found inside whatever root the document has.
    std::size_t from = 0;
    std::size_t to = xml.size();
    std::optional<Element> element;
    for (std::string_view name : PathParts(path)) {
        element = FindElement(xml, name, from, to);
        if (!element) return std::nullopt;
        from = element->contentStart;
        to = element->contentEnd;
    }
    if (!element) return std::nullopt;
    return DecodeEntities(
        Trim(xml.substr(element->contentStart, element->contentEnd - element->contentStart)));
}

// Returns a complete new document in which the text outside the edited place is copied unchanged.
// The result is nullopt when there is no usable root or the path is empty.
std::optional<std::string> WithIxmlElement(std::string_view xml, std::string_view path,
                                           std::string_view text) {
    const std::optional<Element> root = RootElement(xml);
    // A self-closing root has no content range in which an element could be put.
    if (!root || root->contentStart == root->end) return std::nullopt;
    const std::vector<std::string_view> parts = PathParts(path);
    std::size_t from = root->contentStart;
    std::size_t to = root->contentEnd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<Element> element = FindElement(xml, parts[i], from, to);
        if (!element) {
            // Adds what is missing from here down, at the end of the parent.
            std::string added = EncodeEntities(text);
            // Wraps from the innermost name outwards. With SPEED missing, "SPEED/TIMECODE_RATE"
            // and "25/1" give first "<TIMECODE_RATE>25/1</TIMECODE_RATE>", then the same inside
            // "<SPEED>...</SPEED>". Decrementing within the test lets the unsigned j end the loop
            // when i is 0.
            for (std::size_t j = parts.size(); j-- > i;) {
                added = "<" + std::string(parts[j]) + ">" + added + "</" + std::string(parts[j]) + ">";
            }
            return std::string(xml.substr(0, to)) + added + std::string(xml.substr(to));
        }
        if (i + 1 == parts.size()) {
            // With no end tag to write in front of, the single tag is replaced by a pair around
            // the text.
            if (element->contentStart == element->end) {  // <NAME/>
                return std::string(xml.substr(0, element->start)) + "<" + std::string(parts[i]) + ">" +
                       EncodeEntities(text) + "</" + std::string(parts[i]) + ">" +
                       std::string(xml.substr(element->end));
            }
            // The start tag stays with its attributes; everything the element held, child elements
            // included, gives way to the text.
            return std::string(xml.substr(0, element->contentStart)) + EncodeEntities(text) +
                   std::string(xml.substr(element->contentEnd));
        }
        from = element->contentStart;
        to = element->contentEnd;
    }
    return std::nullopt;
}

IxmlFields ParseIxml(std::string_view xml) {
    IxmlFields f;
    // A missing element and an empty one both read as an empty string here, and ParseNumber
    // refuses both.
    auto text = [&](std::string_view path) { return IxmlElementText(xml, path).value_or(""); };
    f.project = text("PROJECT");
    f.scene = text("SCENE");
    f.take = text("TAKE");
    f.tape = text("TAPE");
    f.note = text("NOTE");
    f.timecodeRate = text("SPEED/TIMECODE_RATE");
    f.timecodeFlag = text("SPEED/TIMECODE_FLAG");
    const auto high = ParseNumber(text("SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI"));
    const auto low = ParseNumber(text("SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO"));
    // Both halves must be present and fit 32 bits, or the shift would lose bits and the OR would
    // mix the halves. High 1 and low 2 give 4294967298.
    if (high && low && *high <= UINT32_MAX && *low <= UINT32_MAX) f.timestampSamples = (*high << 32) | *low;
    if (const auto rate = ParseNumber(text("SPEED/TIMESTAMP_SAMPLE_RATE"));
        rate && *rate > 0 && *rate <= UINT32_MAX) {
        f.timestampSampleRate = uint32_t(*rate);
    }
    return f;
}

// Nullopt means a list of another type; an INFO list without items gives an empty vector.
std::optional<std::vector<InfoItem>> ParseInfoList(const uint8_t* body, std::size_t size) {
    if (size < 4 || LoadU32(body) != MakeChunkId("INFO")) return std::nullopt;
    std::vector<InfoItem> items;
    std::size_t at = 4;
    while (at + 8 <= size) {
        const uint32_t id = LoadU32(body + at);
        const uint32_t length = LoadU32(body + at + 4);
        // An item running past the list ends it; what came before stands.
        if (length > size - at - 8) break;
        items.push_back({id, TextField(body, size, at + 8, length)});
        // Items start at even offsets, and the pad byte is not part of the stated length: a length
        // of 5 advances by 8 + 5 + 1 = 14. If the last pad byte is missing, at passes size by one
        // and the loop test ends the walk.
        at += 8 + uint64_t(length) + (length & 1);
    }
    return items;
}

// Builds the body from its list type onwards, without the LIST header, in the form ParseInfoList
// reads. "Ab" gets length 3 and one pad byte, 12 bytes in all; "Abc" gets length 4 and no pad.
std::vector<uint8_t> BuildInfoList(const std::vector<InfoItem>& items) {
    std::vector<uint8_t> body = {'I', 'N', 'F', 'O'};
    for (const InfoItem& item : items) {
        const uint32_t length = uint32_t(item.text.size() + 1);  // with its NUL
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(item.id >> (8 * i)));
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(length >> (8 * i)));
        body.insert(body.end(), item.text.begin(), item.text.end());
        body.push_back(0);
        if (length & 1) body.push_back(0);
    }
    return body;
}

std::vector<CuePoint> ParseCuePoints(const uint8_t* body, std::size_t size) {
    std::vector<CuePoint> points;
    if (size < 4) return points;
    // dwName, dwPosition, fccChunk, dwChunkStart, dwBlockStart, dwSampleOffset
    constexpr std::size_t kPointBytes = 24;
    // The stated count is capped by the points that fit: a 52-byte body stating 5 points yields
    // (52 - 4) / 24 = 2.
    const std::size_t count = std::min<std::size_t>(LoadU32(body), (size - 4) / kPointBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* point = body + 4 + i * kPointBytes;
        // The frame comes from dwSampleOffset at byte 20, not from dwPosition at byte 4.
        points.push_back({LoadU32(point), LoadU32(point + 20)});
    }
    return points;
}

std::vector<uint32_t> InfoCodes() {
    std::vector<uint32_t> codes;
    for (const auto& entry : kInfoNames) codes.push_back(MakeChunkId(entry.code));
    return codes;
}

bool IsInfoCode(uint32_t id) { return InfoName(id) != nullptr; }

// The name is a string literal from the table, so it stays valid and is not to be freed. Null
// marks an unknown code, and IsInfoCode relies on that.
const char* InfoName(uint32_t id) {
    for (const auto& entry : kInfoNames) {
        if (MakeChunkId(entry.code) == id) return entry.name;
    }
    return nullptr;
}

// Accepts either spelling, "title" or "INAM", with case as in the table: "Title" finds nothing.
std::optional<uint32_t> InfoCodeByName(std::string_view name) {
    for (const auto& entry : kInfoNames) {
        if (name == entry.name || name == entry.code) return MakeChunkId(entry.code);
    }
    return std::nullopt;
}

}  // namespace corvex
