/*
 * Gathers a file's descriptive items into one DescriptiveMetadata, renders that struct as text
 * lines or as JSON, and carries the items over to a trimmed copy. On the way in, Item fetches raw
 * bytes under the size limit and the corvex parsers turn them into fields; the print and JSON
 * functions then work from the struct alone, without the file. Reading leaves rateAssumed at
 * false, so a caller has to set it, from TimeCodeRateAssumed, before rendering. The copying of
 * bext, iXML and INFO passes the stored bytes on rather than the parsed fields, changing just the
 * time stamps, while cue points travel as a parsed sheet through file handles opened for the
 * purpose.
 */
#include "descriptive_metadata.h"

#include <cstdio>
#include <cstring>

#include "corvex/cue_points.h"
#include "corvex/time_code.h"
#include "little_endian.h"

namespace wavhost {
namespace {

// The item's bytes; nullopt when absent, unreadable or past
// kLargestDescriptiveItem, which *tooLarge then names with its size.
std::optional<std::vector<uint8_t>> Item(host_app::ImportedFile& file, const char* code,
                                         std::string* tooLarge = nullptr) {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    const int32_t result = file.GetMetadata(host_app::FourCC(code), bytes, kLargestDescriptiveItem, &size);
    // Both the result and the size are tested, so that *tooLarge is set for an item over the limit
    // and for no other failure; those come back as a plain nullopt, just like an absent item.
    if (result == kVfwBufferTooSmall && size > kLargestDescriptiveItem && tooLarge != nullptr)
        *tooLarge = std::string(code) + " of " + std::to_string(size) + " bytes";
    if (result != wave_import::resOk) return std::nullopt;
    return bytes;
}

// Takes every byte, zero bytes included, where Field stops at the first zero.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// For fixed-size character arrays that may be filled to the last byte with no terminator: strnlen
// keeps the read within capacity.
std::string Field(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// Hundredths of a unit, as bext keeps loudness; 0x7FFF stands for unknown.
Json Loudness(const std::optional<int16_t>& value) {
    // Absent and unknown both become a JSON null, so callers need a single test. A stored -2300
    // gives -23.0.
    if (!value || *value == 0x7FFF) return nullptr;
    return double(*value) / 100.0;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The stored figures in words, as info --loudness words its own: "none"
// where the field says unknown; empty where the bext has no such fields.
std::string StoredLoudnessText(const corvex::BextFields& b) {
    // The integrated figure stands for the presence of all five. Once it is there, any other
    // figure that is absent or unknown still gets its place in the text, as "none".
    if (!b.loudnessValue) return {};
    const std::pair<const std::optional<int16_t>*, const char*> figures[5] = {
        {&b.loudnessValue, "integrated"},
        {&b.loudnessRange, "range"},
        {&b.maxTruePeakLevel, "true peak"},
        {&b.maxMomentaryLoudness, "max momentary"},
        {&b.maxShortTermLoudness, "max short-term"}};
    // Matched to figures by index, so a row added or moved there needs the same change here.
    const char* units[5] = {"LUFS", "LU", "dBTP", "LUFS", "LUFS"};
    std::string text;
    for (int i = 0; i < 5; ++i) {
        const Json value = Loudness(*figures[i].first);
        // The longest figure an int16_t can give, "-327.68 LUFS", takes 12 characters, well within
        // the buffer.
        char figure[32];
        if (value.is_null())
            std::snprintf(figure, sizeof figure, "none");
        else
            std::snprintf(figure, sizeof figure, "%.2f %s", value.get<double>(), units[i]);
        // Builds, for instance, "integrated -23.00 LUFS, range none, true peak -1.00 dBTP" and so
        // on, with the separator before each figure but the first.
        text += std::string(i ? ", " : "") + figures[i].second + " " + figure;
    }
    return text;
}

// Where a value starts: after a label of 14 characters and ": ".
constexpr std::size_t kValueColumn = 16;

// A value of several lines (INFO and bext text may hold line breaks) goes on
// under its first, indented past the labels, so that every line that starts
// at the margin is a label.
void Line(std::FILE* out, const char* name, const std::string& value) {
    std::string shown;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\r' && c != '\n') {
            shown += c;
            continue;
        }
        // A CR LF pair is one line break, a lone CR or LF is one too. Without this step "a\r\nb"
        // would show an empty indented line between a and b.
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        shown += '\n' + std::string(kValueColumn, ' ');
    }
    // The width pads short labels but does not cut long ones: a label over 14 characters, such as
    // a tag with a long name, pushes its first line's value past kValueColumn.
    std::fprintf(out, "%-14s: %s\n", name, shown.c_str());
}

// Where bext keeps its time reference, in samples since midnight.
constexpr std::size_t kTimeReferenceAt = 338;

}  // namespace

// In the order of DescriptiveMetadata::timeCode, which AddDescriptiveMetadata pairs with these by
// index: 0 is the start and 1 the rate, as the text form also assumes.
const std::array<const char*, 5> kTimeCodeNames = {"start", "rate", "tape", "origination", "description"};

// An item that is absent or fails to read leaves its member empty and the reading goes on; there
// is no error result. Oversized bext and iXML items are the ones reported, through m.tooLarge.
DescriptiveMetadata ReadDescriptiveMetadata(host_app::ImportedFile& file,
                                            const std::vector<std::vector<uint8_t>>& adtlLists) {
    DescriptiveMetadata m;
    std::string tooLarge;
    if (const auto bext = Item(file, "bext", &tooLarge))
        m.bext = corvex::ParseBext(bext->data(), bext->size());
    if (!tooLarge.empty()) m.tooLarge.push_back(std::move(tooLarge));
    // A moved-from string has no guaranteed content, so it is emptied before it serves as the "was
    // it too large" flag for iXML.
    tooLarge.clear();
    m.ixml = ReadIxml(file, &tooLarge);
    if (!tooLarge.empty()) m.tooLarge.push_back(std::move(tooLarge));
    // Tags come out in the order of InfoCodes, not in the order the file stores them. One that
    // reads successfully but is empty is still listed.
    for (const uint32_t code : corvex::InfoCodes()) {
        std::vector<uint8_t> text;
        if (file.GetMetadata(code, text) == wave_import::resOk)
            m.tags.emplace_back(corvex::InfoName(code), Text(text));
    }
    // The blank is part of the four-character code. Labels and region lengths are not in this
    // chunk but in the adtl lists, which is why those are handed to the parser with it.
    if (const auto cue = Item(file, "cue ")) {
        for (const corvex::CueMarker& marker :
             corvex::ParseCueSheet(cue->data(), cue->size(), adtlLists).markers)
            m.cues.push_back(CueEntry{marker.id, marker.frame, marker.label, marker.regionLength});
    }
    wave_import::TimeCodeRecord record{};
    if (file.GetTimeCode(record) == wave_import::resOk) {
        m.timeCode = {
            Field(record.string1, sizeof record.string1), Field(record.string2, sizeof record.string2),
            Field(record.string3, sizeof record.string3), Field(record.string4, sizeof record.string4),
            Field(record.string5, sizeof record.string5)};
        // A record that was read but holds five empty strings counts as no time code, so both
        // output forms leave it out or show null.
        for (const std::string& s : m.timeCode) m.hasTimeCode = m.hasTimeCode || !s.empty();
    }
    return m;
}

std::optional<corvex::IxmlFields> ReadIxml(host_app::ImportedFile& file, std::string* tooLarge) {
    if (const auto ixml = Item(file, "iXML", tooLarge)) return corvex::ParseIxml(Text(*ixml));
    return std::nullopt;
}

bool TimeCodeRateAssumed(const std::string& rate, const std::optional<corvex::IxmlFields>& ixml,
                         const std::optional<RiffFile>& riff) {
    // With no rate from the library there is nothing the file could have stated, so the other
    // sources are not consulted.
    if (rate.empty()) return true;
    // "ctcd" holds the strings the library last stored, its rate among them.
    return !(ixml && !ixml->timecodeRate.empty()) && !(riff && FindChunk(*riff, "ctcd") != nullptr);
}

std::string RateShown(const std::string& rate, bool assumed) {
    return assumed ? (rate.empty() ? "25" : rate) + " (assumed: the file states no rate)" : rate;
}

void PrintDescriptiveMetadata(const DescriptiveMetadata& m, std::FILE* out) {
    if (m.hasTimeCode) {
        Line(out, "Time code", m.timeCode[0] + " at " + RateShown(m.timeCode[1], m.rateAssumed));
    }
    if (m.bext) {
        const corvex::BextFields& b = *m.bext;
        Line(out, "Broadcast", "version " + std::to_string(b.version));
        if (!b.description.empty()) Line(out, "  Description", Quoted(b.description));
        if (!b.originator.empty()) Line(out, "  Originator", Quoted(b.originator));
        if (!b.originatorReference.empty()) Line(out, "  Reference", Quoted(b.originatorReference));
        if (!b.originationDate.empty() || !b.originationTime.empty()) {
            Line(out, "  Originated", b.originationDate + " " + b.originationTime);
        }
        // The sample count is the stored value; the time code in brackets is the library's start
        // string, added when there is one.
        if (b.hasTimeReference) {
            Line(out, "  Time ref",
                 std::to_string(b.timeReference) + " samples" +
                     (m.hasTimeCode ? " (" + m.timeCode[0] + ")" : ""));
        }
        if (!b.umid.empty()) Line(out, "  UMID", b.umid);
        if (const std::string loudness = StoredLoudnessText(b); !loudness.empty())
            Line(out, "  Loudness", loudness);
        if (!b.codingHistory.empty()) {
            // Works on a copy because m is const. Line would spread the history over several
            // indented lines; turning the breaks into blanks first keeps it on one, with two
            // blanks where a CR LF stood.
            std::string history = b.codingHistory;
            for (char& c : history) {
                if (c == '\r' || c == '\n') c = ' ';
            }
            Line(out, "  History", history);
        }
    }
    if (m.ixml) {
        const corvex::IxmlFields& x = *m.ixml;
        std::string summary;
        // Skips empty values and puts the comma before each one but the first, so a file with just
        // scene and take gives "scene 12, take 3".
        auto add = [&](const char* name, const std::string& value) {
            if (value.empty()) return;
            summary += (summary.empty() ? "" : ", ") + std::string(name) + " " + value;
        };
        add("project", x.project);
        add("scene", x.scene);
        add("take", x.take);
        add("tape", x.tape);
        // The flag is joined to the rate as one value, for example "rate 25/1 NDF".
        add("rate", x.timecodeRate + (x.timecodeFlag.empty() ? "" : " " + x.timecodeFlag));
        Line(out, "iXML", summary.empty() ? "(no fields shown)" : summary);
    }
    for (const auto& [name, text] : m.tags) {
        // Kept in a named string so that the pointer passed to Line stays valid through the call.
        const std::string label = "Tag " + name;
        Line(out, label.c_str(), text);
    }
    PrintCuePoints(m.cues, out);
}

void PrintCuePoints(const std::vector<CueEntry>& cues, std::FILE* out, bool always) {
    // An empty list prints nothing by default; with always set it still prints a count of 0, which
    // tells the reader that the file was looked at.
    if (cues.empty() && !always) return;
    Line(out, "Cue points", std::to_string(cues.size()));
    for (const CueEntry& cue : cues) {
        const std::string label = cue.label.empty() ? "" : " " + Quoted(cue.label);
        const std::string region =
            cue.regionLength ? " (region of " + std::to_string(*cue.regionLength) + " frames)" : "";
        // Two blanks and a width of 12 add up to the 14 of Line's labels, so the colons stand in
        // one column.
        std::fprintf(out, "  %-12u: frame %u%s%s\n", cue.id, cue.frame, label.c_str(), region.c_str());
    }
}

// region_length is present for every point, as null for one that is no region, so a script need
// not test for the key.
Json CuePointsJson(const std::vector<CueEntry>& cues) {
    Json out = Json::array();
    for (const CueEntry& cue : cues) {
        out.push_back(Json{{"id", cue.id},
                           {"frame", cue.frame},
                           {"label", cue.label},
                           {"region_length", cue.regionLength ? Json(*cue.regionLength) : Json(nullptr)}});
    }
    return out;
}

// All five keys are written whatever the file holds: bext, ixml and time_code turn null when
// absent, while tags and cue_points stay an empty object and an empty array.
void AddDescriptiveMetadata(Json& out, const DescriptiveMetadata& m) {
    if (m.bext) {
        const corvex::BextFields& b = *m.bext;
        out["bext"] =
            Json{{"description", b.description},
                 {"originator", b.originator},
                 {"originator_reference", b.originatorReference},
                 {"origination_date", b.originationDate},
                 {"origination_time", b.originationTime},
                 {"time_reference", b.hasTimeReference ? Json(b.timeReference) : Json(nullptr)},
                 {"time_code", m.hasTimeCode && b.hasTimeReference ? Json(m.timeCode[0]) : Json(nullptr)},
                 {"version", b.version},
                 {"umid", b.umid},
                 {"loudness_value", Loudness(b.loudnessValue)},
                 {"loudness_range", Loudness(b.loudnessRange)},
                 {"max_true_peak_level", Loudness(b.maxTruePeakLevel)},
                 {"max_momentary_loudness", Loudness(b.maxMomentaryLoudness)},
                 {"max_short_term_loudness", Loudness(b.maxShortTermLoudness)},
                 {"coding_history", b.codingHistory}};
    } else {
        out["bext"] = nullptr;
    }
    if (m.ixml) {
        const corvex::IxmlFields& x = *m.ixml;
        out["ixml"] = Json{{"project", x.project},
                           {"scene", x.scene},
                           {"take", x.take},
                           {"tape", x.tape},
                           {"note", x.note},
                           {"timecode_rate", x.timecodeRate},
                           {"timecode_flag", x.timecodeFlag}};
    } else {
        out["ixml"] = nullptr;
    }
    Json tags = Json::object();
    // Keyed by name, so if a name occurred twice the later text would replace the earlier one,
    // whereas the text form prints both.
    for (const auto& [name, text] : m.tags) tags[name] = text;
    out["tags"] = std::move(tags);
    out["cue_points"] = CuePointsJson(m.cues);
    if (m.hasTimeCode) {
        Json timeCode = Json::object();
        for (std::size_t i = 0; i < kTimeCodeNames.size(); ++i) timeCode[kTimeCodeNames[i]] = m.timeCode[i];
        timeCode["rate_assumed"] = m.rateAssumed;
        out["time_code"] = std::move(timeCode);
    } else {
        out["time_code"] = nullptr;
    }
}

// Works in the order bext, iXML, INFO and stops at the first failure. Items stored before it stay
// in destination, so a failing result can mean a partial copy.
int32_t CopyDescriptiveMetadata(host_app::ImportedFile& source, host_app::ImportedFile& destination,
                                uint64_t startFrame, std::string* what) {
    // The output starts startFrame frames into the source, and a frame is
    // one sample of every channel: the time reference moves by as many.
    std::string tooLarge;
    auto refuse = [&] {
        *what = tooLarge;
        return kVfwTooLarge;
    };
    auto bext = Item(source, "bext", &tooLarge);
    if (!tooLarge.empty()) return refuse();
    // A bext shorter than its fixed part is left out of the copy without an error. The size test
    // has to come before the 8-byte load and store at kTimeReferenceAt.
    if (bext && bext->size() >= corvex::kBextFixedBytes) {
        // Changes the bytes in place and leaves the rest of the chunk as stored. A reference of
        // 172800000 with a startFrame of 96000 becomes 172896000.
        StoreU64(bext->data() + kTimeReferenceAt, LoadU64(bext->data() + kTimeReferenceAt) + startFrame);
        if (const int32_t result = destination.SetMetadata(host_app::FourCC("bext"), *bext);
            result != wave_import::resOk) {
            *what = "bext";
            return result;
        }
    }
    // Frees the item, which may be as large as kLargestDescriptiveItem, before the next is read,
    // so the two are not held together.
    bext.reset();
    const auto ixml = Item(source, "iXML", &tooLarge);
    if (!tooLarge.empty()) return refuse();
    if (ixml) {
        std::string xml = Text(*ixml);
        const corvex::IxmlFields fields = corvex::ParseIxml(xml);
        if (fields.timestampSamples) {
            // At the timestamp's own sample rate where it states one.
            const uint32_t fileRate = uint32_t(source.Info().sampleRate);
            const uint32_t stampRate = fields.timestampSampleRate.value_or(fileRate);
            // Rescales startFrame from the file's rate to the timestamp's: 48000 frames at 48000
            // Hz move a 96000 Hz timestamp by 96000. Multiplying first keeps the precision that
            // dividing first would lose; the remainder is dropped. A file rate of 0 moves nothing
            // instead of dividing by zero.
            const uint64_t moved =
                *fields.timestampSamples + (fileRate == 0 ? 0 : startFrame * stampRate / fileRate);
            // iXML keeps the 64-bit count as two 32-bit halves in decimal. Both are rewritten
            // because the move can carry from one into the other: 4294967295 plus 2 gives HI 1 and
            // LO 1.
            for (const auto& [path, value] :
                 {std::pair{"SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", moved >> 32},
                  std::pair{"SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", moved & 0xFFFFFFFFu}}) {
                // Each change builds on the text left by the one before. Where no changed text
                // comes back, xml stays as it was and is still copied.
                if (auto changed = corvex::WithIxmlElement(xml, path, std::to_string(value)))
                    xml = std::move(*changed);
            }
        }
        if (const int32_t result = destination.SetMetadata(host_app::FourCC("iXML"),
                                                           std::vector<uint8_t>(xml.begin(), xml.end()));
            result != wave_import::resOk) {
            *what = "iXML";
            return result;
        }
    }
    for (const uint32_t code : corvex::InfoCodes()) {
        std::vector<uint8_t> text;
        // An unreadable or empty tag is passed over and does not fail the copy; only a failed
        // store does.
        if (source.GetMetadata(code, text) != wave_import::resOk || text.empty()) continue;
        if (const int32_t result = destination.SetMetadata(code, text); result != wave_import::resOk) {
            *what = host_app::FourCCText(code);
            return result;
        }
    }
    return wave_import::resOk;
}

// Takes paths, not open files, and opens each for itself. The source is closed before the
// destination is opened, so no more than one handle is held at a time.
int32_t CopyCuePoints(const std::string& sourcePath, const std::string& destinationPath, uint32_t startFrame,
                      uint32_t frames) {
    const auto open = [](const std::string& path, uint32_t access) {
        const std::u16string wide = host_app::ToUtf16(path);
        return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE source = open(sourcePath, GENERIC_READ);
    if (source == INVALID_HANDLE_VALUE) return kVfwIoError;
    corvex::CueSheet sheet;
    const int32_t read = corvex::ReadCueSheet(source, &sheet);
    CloseHandle(source);
    if (read != kVfwOk) return read;
    const corvex::CueSheet within = corvex::CueSheetWithin(sheet, startFrame, frames);
    // With no cue point in the range, the destination is not even opened, let alone written.
    if (within.markers.empty()) return kVfwOk;
    HANDLE destination = open(destinationPath, GENERIC_READ | GENERIC_WRITE);
    if (destination == INVALID_HANDLE_VALUE) return kVfwIoError;
    bool visible = false;
    const int32_t written = corvex::WriteCueSheet(destination, within, &visible);
    CloseHandle(destination);
    return written;
}

}  // namespace wavhost
