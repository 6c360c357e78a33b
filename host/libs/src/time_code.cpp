// Time code: the five strings of a TimeCodeBlock kept verbatim in a chunk of
// their own, and the broadcast extension's time reference (with iXML's rate)
// read and written where other programs look for it.
#include "corvex/time_code.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "corvex/broadcast_wave.h"
#include "descriptive_chunks.h"
#include "frame_rate.h"
#include "little_endian.h"
#include "riff_items.h"

namespace {

using corvex::Body;
using corvex::DescriptiveChunks;
using corvex::FrameRate;
using host_libs::LoadU64;
using host_libs::StoreU32;
using host_libs::StoreU64;

struct Field {
    std::size_t offset;
    std::size_t size;
};
constexpr Field kFields[5] = {
    {offsetof(TimeCodeBlock, string1), sizeof TimeCodeBlock::string1},
    {offsetof(TimeCodeBlock, string2), sizeof TimeCodeBlock::string2},
    {offsetof(TimeCodeBlock, string3), sizeof TimeCodeBlock::string3},
    {offsetof(TimeCodeBlock, string4), sizeof TimeCodeBlock::string4},
    {offsetof(TimeCodeBlock, string5), sizeof TimeCodeBlock::string5},
};
// The caller's buffers for the five strings, in bytes with the NUL.
constexpr std::size_t kResultSizes[5] = {20, 20, 40, 40, 256};

// The time code chunk: the block, then "bind" and the digest of the bext
// and iXML chunks the strings were stored with. A chunk of the block alone
// (as earlier versions stored it) is bound to no bext or iXML.
constexpr uint32_t kBindingMark = corvex::MakeChunkId("bind");
constexpr std::size_t kBindingBytes = 12;
constexpr std::size_t kTimeCodeChunkBytes = sizeof(TimeCodeBlock) + kBindingBytes;

// bext field offsets and widths the set writes.
constexpr std::size_t kDescriptionAt = 0, kDescriptionBytes = 256;
constexpr std::size_t kDateAt = 320, kDateBytes = 10, kTimeAt = 330, kTimeBytes = 8;
constexpr std::size_t kTimeReferenceAt = 338, kVersionAt = 346;

// Copies the text of a field that may lack its NUL, cut to fit capacity
// with its NUL, and clears the rest of the destination.
void CopyText(char* destination, std::size_t capacity, const char* source, std::size_t sourceSize) {
    const std::size_t length = std::min(strnlen(source, sourceSize), capacity - 1);
    std::memcpy(destination, source, length);
    std::memset(destination + length, 0, capacity - length);
}

std::string FieldText(const TimeCodeBlock& block, int i) {
    const char* text = reinterpret_cast<const char*>(&block) + kFields[i].offset;
    return std::string(text, strnlen(text, kFields[i].size));
}

void SetFieldText(TimeCodeBlock& block, int i, const std::string& text) {
    CopyText(reinterpret_cast<char*>(&block) + kFields[i].offset, kFields[i].size, text.c_str(),
             text.size() + 1);
}

// The stored strings, and whether they were stored with the bext and iXML
// the file holds now.
struct StoredStrings {
    TimeCodeBlock block{};
    bool current = false;
};

StoredStrings ReadStored(const Body& chunk, uint64_t digest) {
    StoredStrings stored;
    // A shorter body leaves the rest of the block empty.
    std::memcpy(&stored.block, chunk.data(), std::min(chunk.size(), sizeof(TimeCodeBlock)));
    if (chunk.size() >= kTimeCodeChunkBytes) {
        const uint8_t* binding = chunk.data() + sizeof(TimeCodeBlock);
        uint32_t mark;
        std::memcpy(&mark, binding, 4);
        stored.current = mark == kBindingMark && LoadU64(binding + 4) == digest;
    }
    return stored;
}

// The samples-since-midnight position and its sample rate that the file
// states: bext's, else iXML's.
struct Placement {
    uint64_t samples;
    uint32_t sampleRate;
};

std::optional<Placement> PlacementOf(const DescriptiveChunks& chunks, const corvex::IxmlFields& ixml) {
    if (chunks.bext) {
        const corvex::BextFields bext = corvex::ParseBext(chunks.bext->data(), chunks.bext->size());
        if (bext.hasTimeReference && chunks.sampleRate != 0)
            return Placement{bext.timeReference, chunks.sampleRate};
    }
    if (ixml.timestampSamples) {
        const uint32_t rate = ixml.timestampSampleRate.value_or(chunks.sampleRate);
        if (rate != 0) return Placement{*ixml.timestampSamples, rate};
    }
    return std::nullopt;
}

corvex::IxmlFields IxmlOf(const DescriptiveChunks& chunks) {
    if (!chunks.ixml) return {};
    return corvex::ParseIxml(
        std::string_view(reinterpret_cast<const char*>(chunks.ixml->data()), chunks.ixml->size()));
}

// The strings as the file's bext and iXML state them.
TimeCodeBlock DerivedStrings(const DescriptiveChunks& chunks, const Placement& placement,
                             const corvex::IxmlFields& ixml, const std::optional<StoredStrings>& stored) {
    std::optional<FrameRate> rate = corvex::RateFromIxml(ixml.timecodeRate, ixml.timecodeFlag);
    if (!rate && stored) rate = corvex::ParseRate(FieldText(stored->block, 1));
    const FrameRate used = rate.value_or(corvex::kDefaultFrameRate);
    TimeCodeBlock block{};
    SetFieldText(block, 0,
                 corvex::TimeCodeLabel(
                     corvex::FramesFromSamples(placement.samples, placement.sampleRate, used), used));
    SetFieldText(block, 1, corvex::RateLabel(used));
    SetFieldText(block, 2, ixml.tape);
    if (chunks.bext) {
        const corvex::BextFields bext = corvex::ParseBext(chunks.bext->data(), chunks.bext->size());
        std::string when = bext.originationDate;
        if (!bext.originationTime.empty()) when += (when.empty() ? "" : " ") + bext.originationTime;
        SetFieldText(block, 3, when);
        SetFieldText(block, 4, bext.description);
    }
    return block;
}

int32_t GetStrings(HANDLE file, TimeCodeBlock* strings) {
    corvex::PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    corvex::RiffLayout layout;
    if (const int32_t status = corvex::ReadRiffLayout(file, &layout); status != kVfwOk) return status;
    DescriptiveChunks chunks;
    if (const int32_t status = corvex::ReadDescriptiveChunks(file, layout, &chunks); status != kVfwOk)
        return status;

    std::optional<StoredStrings> stored;
    if (chunks.timeCode)
        stored = ReadStored(*chunks.timeCode, corvex::DescriptiveDigest(chunks.bext, chunks.ixml));
    const corvex::IxmlFields ixml = IxmlOf(chunks);
    const std::optional<Placement> placement = PlacementOf(chunks, ixml);
    // What was set stands until another program changes the bext or iXML
    // it was set with; a file that places itself by neither keeps it too.
    if (stored && (stored->current || !placement)) {
        *strings = stored->block;
        return kVfwOk;
    }
    if (!placement) return kVfwNotFound;
    *strings = DerivedStrings(chunks, *placement, ixml, stored);
    return kVfwOk;
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss" or with 'T' between them (any of
// "-:/._ " between date fields, ':' or '.' between time fields).
bool ParseOrigination(const std::string& text, std::string* date, std::string* time) {
    auto digits = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size()) return false;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return true;
    };
    auto separator = [&](std::size_t at, const char* allowed) {
        return at < text.size() && std::strchr(allowed, text[at]) != nullptr && text[at] != '\0';
    };
    if (!(digits(0, 4) && separator(4, "-:/._ ") && digits(5, 2) && separator(7, "-:/._ ") && digits(8, 2))) {
        return false;
    }
    *date = text.substr(0, 4) + "-" + text.substr(5, 2) + "-" + text.substr(8, 2);
    time->clear();
    if (text.size() == 10) return true;
    if (!(separator(10, " T") && digits(11, 2) && separator(13, ":.") && digits(14, 2) &&
          separator(16, ":.") && digits(17, 2) && text.size() == 19)) {
        return false;
    }
    *time = text.substr(11, 2) + ":" + text.substr(14, 2) + ":" + text.substr(17, 2);
    return true;
}

void PutText(Body& body, std::size_t at, std::size_t width, const std::string& text) {
    std::memset(body.data() + at, 0, width);
    std::memcpy(body.data() + at, text.data(), std::min(width, text.size()));
}

// Writes the time reference (and description, origination) into the bext
// chunk: in place where the chunk holds its fixed fields, one write for all
// of them; else as a whole new chunk.
int32_t StoreBext(corvex::RiffEditor& editor, DescriptiveChunks& chunks, uint64_t timeReference,
                  const TimeCodeBlock& block) {
    const bool inPlace = chunks.bext && chunks.bext->size() >= corvex::kBextFixedBytes;
    Body body = chunks.bext.value_or(Body());
    if (body.size() < corvex::kBextFixedBytes) {
        body.resize(corvex::kBextFixedBytes, 0);
        // A chunk made here, or completed from one cut short, is version 1:
        // its UMID field is there, all zero, as that version allows.
        if (!chunks.bext || chunks.bext->size() < kVersionAt + 2) {
            body[kVersionAt] = 1;
            body[kVersionAt + 1] = 0;
        }
    }
    if (const std::string description = FieldText(block, 4); !description.empty()) {
        PutText(body, kDescriptionAt, kDescriptionBytes, description);
    }
    std::string date;
    std::string time;
    if (ParseOrigination(FieldText(block, 3), &date, &time)) {
        PutText(body, kDateAt, kDateBytes, date);
        PutText(body, kTimeAt, kTimeBytes, time);
    }
    StoreU64(body.data() + kTimeReferenceAt, timeReference);
    int32_t status;
    if (inPlace) {
        // The fields written end with the time reference.
        status = editor.Patch(chunks.bextChunk->bodyAt(), body.data(), uint32_t(kVersionAt));
    } else {
        status = editor.Replace(corvex::kBextChunk, body.data(), uint32_t(body.size()));
    }
    if (status == kVfwOk) chunks.bext = std::move(body);
    return status;
}

// Gives an iXML chunk the rate, the tape and the timestamp; the chunk is
// rewritten whole when anything changed.
int32_t StoreIxml(corvex::RiffEditor& editor, DescriptiveChunks& chunks, const FrameRate& rate,
                  uint64_t timeReference, uint32_t sampleRate, const TimeCodeBlock& block) {
    if (!chunks.ixml) return kVfwOk;
    std::string xml(chunks.ixml->begin(), chunks.ixml->end());
    // Trailing NULs or spaces that writers pad the chunk with stay at the end.
    const std::size_t contentEnd = xml.find_last_not_of(std::string("\0 \r\n\t", 5)) + 1;
    std::string padding = xml.substr(contentEnd);
    xml.resize(contentEnd);
    auto set = [&](std::string_view path, const std::string& text) {
        if (auto changed = corvex::WithIxmlElement(xml, path, text)) xml = std::move(*changed);
    };
    set("SPEED/TIMECODE_RATE", std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
    set("SPEED/TIMECODE_FLAG", rate.dropFrame ? "DF" : "NDF");
    const corvex::IxmlFields before = IxmlOf(chunks);
    if (before.timestampSamples) {
        // The timestamp is in samples at its own sample rate where it states one.
        const uint32_t stampRate = before.timestampSampleRate.value_or(sampleRate);
        const uint64_t samples =
            stampRate == sampleRate
                ? timeReference
                : corvex::SamplesFromFrames(corvex::FramesFromSamples(timeReference, sampleRate, rate),
                                            stampRate, rate);
        set("SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", std::to_string(samples >> 32));
        set("SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", std::to_string(samples & 0xFFFFFFFFu));
    }
    if (const std::string tape = FieldText(block, 2); !tape.empty()) set("TAPE", tape);
    // Padding that the document grew into is given up, so the chunk keeps its size where it can.
    const std::size_t grown = xml.size() > contentEnd ? xml.size() - contentEnd : 0;
    padding.erase(0, std::min(grown, padding.size()));
    xml += padding;
    if (xml.size() > UINT32_MAX - 1) return kVfwBadArgument;
    Body body(xml.begin(), xml.end());
    if (body == *chunks.ixml) return kVfwOk;
    const int32_t status = editor.Replace(corvex::kIxmlChunk, body.data(), uint32_t(body.size()));
    if (status == kVfwOk) chunks.ixml = std::move(body);
    return status;
}

int32_t AddTimeData(HANDLE file, const TimeCodeBlock& clean) {
    corvex::RiffEditor editor(file);
    if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
    DescriptiveChunks chunks;
    if (const int32_t status = corvex::ReadDescriptiveChunks(file, editor.layout(), &chunks);
        status != kVfwOk) {
        return status;
    }

    // With string 2 empty, the start is read at the rate the file states.
    const std::string rateText = FieldText(clean, 1);
    std::optional<FrameRate> rate;
    if (rateText.empty()) {
        const corvex::IxmlFields ixml = IxmlOf(chunks);
        rate = corvex::RateFromIxml(ixml.timecodeRate, ixml.timecodeFlag).value_or(corvex::kDefaultFrameRate);
    } else {
        rate = corvex::ParseRate(rateText);
    }
    const std::optional<uint32_t> frame =
        rate ? corvex::ParseTimeCode(FieldText(clean, 0), *rate) : std::nullopt;
    if (frame && chunks.sampleRate != 0) {
        const uint64_t timeReference = corvex::SamplesFromFrames(*frame, chunks.sampleRate, *rate);
        if (const int32_t status = StoreBext(editor, chunks, timeReference, clean); status != kVfwOk)
            return status;
        if (const int32_t status = StoreIxml(editor, chunks, *rate, timeReference, chunks.sampleRate, clean);
            status != kVfwOk) {
            return status;
        }
    }

    // The strings last, bound to the bext and iXML as they now stand: a
    // failure before this leaves the earlier strings, which the changed
    // chunks then outrank.
    uint8_t stored[kTimeCodeChunkBytes] = {};
    std::memcpy(stored, &clean, sizeof clean);
    StoreU32(stored + sizeof clean, kBindingMark);
    StoreU64(stored + sizeof clean + 4, corvex::DescriptiveDigest(chunks.bext, chunks.ixml));
    return editor.Replace(corvex::kTimeCodeChunk, stored, sizeof stored);
}

}  // namespace

extern "C" int32_t vfwGetTimeCode(HANDLE file, char* string1, int32_t* number1, int32_t* number2,
                                  char* string2, int32_t* number3, int32_t* number4, char* string3,
                                  char* string4, char* string5) {
    char* const results[5] = {string1, string2, string3, string4, string5};
    // Every place is set, whatever the file holds, so no caller ever copies
    // a buffer this call left alone.
    for (int i = 0; i < 5; ++i) {
        if (results[i] != nullptr) results[i][0] = '\0';
    }
    for (int32_t* number : {number1, number2, number3, number4}) {
        if (number != nullptr) *number = 0;
    }

    TimeCodeBlock strings{};
    try {
        if (const int32_t status = GetStrings(file, &strings); status != kVfwOk) return status;
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
    for (int i = 0; i < 5; ++i) {
        if (results[i] == nullptr) continue;
        CopyText(results[i], kResultSizes[i], reinterpret_cast<const char*>(&strings) + kFields[i].offset,
                 kFields[i].size);
    }
    return kVfwOk;
}

extern "C" int32_t vfwAddTimeData(HANDLE file, const TimeCodeBlock* block) {
    if (block == nullptr) return kVfwBadArgument;
    // Stored with each string ended within its field and zeros after it, so
    // the chunk carries none of the caller's stray bytes.
    TimeCodeBlock clean{};
    const auto* source = reinterpret_cast<const char*>(block);
    auto* destination = reinterpret_cast<char*>(&clean);
    for (const Field& field : kFields) {
        CopyText(destination + field.offset, field.size, source + field.offset, field.size);
    }
    try {
        return AddTimeData(file, clean);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}
