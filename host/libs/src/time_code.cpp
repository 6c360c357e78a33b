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

// The time code chunk: entries of the block, then "bind" and the digest of
// the bext and iXML chunks the strings stand for. The first entry holds the
// strings last set; a write adds entries that keep the earlier strings for
// the bext and iXML the file holds on the way, so that the strings read old
// or new at every step of it. A chunk of the block alone (as earlier
// versions stored it) is bound to no bext or iXML.
constexpr uint32_t kBindingMark = corvex::MakeChunkId("bind");
constexpr std::size_t kBindingBytes = 12;
constexpr std::size_t kTimeCodeChunkBytes = sizeof(TimeCodeBlock) + kBindingBytes;
// The entries a write needs: new, old, and old for new bext with old iXML.
constexpr std::size_t kLargestBindings = 3;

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
    // A shorter body leaves the rest of the block empty; an empty one has
    // no bytes to copy, and no pointer to copy from.
    if (!chunk.empty())
        std::memcpy(&stored.block, chunk.data(), std::min(chunk.size(), sizeof(TimeCodeBlock)));
    const std::size_t entries = std::min(chunk.size() / kTimeCodeChunkBytes, kLargestBindings);
    for (std::size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = chunk.data() + i * kTimeCodeChunkBytes;
        const uint8_t* binding = entry + sizeof(TimeCodeBlock);
        uint32_t mark;
        std::memcpy(&mark, binding, 4);
        if (mark == kBindingMark && LoadU64(binding + 4) == digest) {
            std::memcpy(&stored.block, entry, sizeof(TimeCodeBlock));
            stored.current = true;
            break;
        }
    }
    return stored;
}

void AddBinding(Body& chunk, const TimeCodeBlock& block, uint64_t digest) {
    for (std::size_t at = 0; at < chunk.size(); at += kTimeCodeChunkBytes) {
        if (LoadU64(chunk.data() + at + sizeof(TimeCodeBlock) + 4) == digest) return;  // the first stands
    }
    const std::size_t at = chunk.size();
    chunk.resize(at + kTimeCodeChunkBytes);
    std::memcpy(chunk.data() + at, &block, sizeof block);
    StoreU32(chunk.data() + at + sizeof block, kBindingMark);
    StoreU64(chunk.data() + at + sizeof block + 4, digest);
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

// The strings the chunks give, or kVfwNotFound.
int32_t StringsOf(const DescriptiveChunks& chunks, TimeCodeBlock* strings) {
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

int32_t GetStrings(HANDLE file, TimeCodeBlock* strings) {
    corvex::PositionKeeper keeper(file);
    if (!keeper.held()) return kVfwIoError;
    corvex::RiffLayout layout;
    if (const int32_t status = corvex::ReadRiffLayout(file, &layout); status != kVfwOk) return status;
    DescriptiveChunks chunks;
    if (const int32_t status = corvex::ReadDescriptiveChunks(file, layout, &chunks); status != kVfwOk)
        return status;
    return StringsOf(chunks, strings);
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

// The bext body with the time reference (and description, origination).
Body BextWith(const DescriptiveChunks& chunks, uint64_t timeReference, const TimeCodeBlock& block) {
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
    return body;
}

// Writes a bext body: in place, one write of the bytes from..to that
// change, where the chunk holds its fixed fields; else as a whole new chunk.
int32_t StoreBextBytes(corvex::RiffEditor& editor, const DescriptiveChunks& chunks, const Body& body,
                       std::size_t from, std::size_t to) {
    if (chunks.bext && chunks.bext->size() >= corvex::kBextFixedBytes) {
        return editor.Patch(chunks.bextChunk->bodyAt() + from, body.data() + from, uint32_t(to - from));
    }
    return editor.Replace(corvex::kBextChunk, body.data(), uint32_t(body.size()));
}

// The fields the time code sets end with the time reference.
int32_t StoreBext(corvex::RiffEditor& editor, const DescriptiveChunks& chunks, const Body& body) {
    return StoreBextBytes(editor, chunks, body, 0, kVersionAt);
}

// Once the write that needed them is done, the entries after the first are
// zeroed in place, a tidying that changes nothing read, since the first
// entry now answers.
void ZeroLaterBindings(corvex::RiffEditor& editor, const Body& bound) {
    if (const corvex::ChildChunk* stored = editor.layout().Last(corvex::kTimeCodeChunk);
        stored != nullptr && bound.size() > kTimeCodeChunkBytes) {
        const Body zeros(bound.size() - kTimeCodeChunkBytes, 0);
        editor.Patch(stored->bodyAt() + kTimeCodeChunkBytes, zeros.data(), uint32_t(zeros.size()));
    }
}

// The iXML document with the rate, the tape and the timestamp; nullopt for
// a file without one.
std::optional<Body> IxmlWith(const DescriptiveChunks& chunks, const FrameRate& rate, uint64_t timeReference,
                             uint32_t sampleRate, const TimeCodeBlock& block) {
    if (!chunks.ixml) return std::nullopt;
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
    return Body(xml.begin(), xml.end());
}

// Writes the strings under the editor's hold. The time code chunk goes
// first, with entries that keep the old strings for the old bext and iXML
// and for the new bext beside the old iXML, and the new strings for both
// new: each later write (bext, then iXML) changes one chunk at once, so the
// strings read old until the last of them and new from it on. A failure
// puts the bext back where it can, and the strings read old either way.
int32_t WriteTimeData(corvex::RiffEditor& editor, const DescriptiveChunks& chunks,
                      const TimeCodeBlock& clean) {
    TimeCodeBlock before{};
    if (const int32_t status = StringsOf(chunks, &before); status != kVfwOk && status != kVfwNotFound)
        return status;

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
    std::optional<Body> bext = chunks.bext;
    std::optional<Body> ixml = chunks.ixml;
    if (frame && chunks.sampleRate != 0) {
        const uint64_t timeReference = corvex::SamplesFromFrames(*frame, chunks.sampleRate, *rate);
        bext = BextWith(chunks, timeReference, clean);
        ixml = IxmlWith(chunks, *rate, timeReference, chunks.sampleRate, clean);
    }
    if (ixml && ixml->size() > UINT32_MAX - 1) return kVfwTooLarge;
    const bool bextChanged = bext != chunks.bext;
    const bool ixmlChanged = ixml != chunks.ixml;

    Body bound;
    AddBinding(bound, clean, corvex::DescriptiveDigest(bext, ixml));
    AddBinding(bound, before, corvex::DescriptiveDigest(chunks.bext, chunks.ixml));
    AddBinding(bound, before, corvex::DescriptiveDigest(bext, chunks.ixml));
    if (const int32_t status = editor.Replace(corvex::kTimeCodeChunk, bound.data(), uint32_t(bound.size()));
        status != kVfwOk) {
        return status;
    }
    if (bextChanged) {
        if (const int32_t status = StoreBext(editor, chunks, *bext); status != kVfwOk) return status;
    }
    if (ixmlChanged) {
        if (const int32_t status = editor.Replace(corvex::kIxmlChunk, ixml->data(), uint32_t(ixml->size()));
            status != kVfwOk) {
            // The bext as it was: its fixed fields again in place, the
            // whole old chunk, or none.
            if (bextChanged && chunks.bext) {
                DescriptiveChunks now = chunks;
                now.bext = *bext;
                StoreBext(editor, now, *chunks.bext);
            } else if (const corvex::ChildChunk* added = editor.layout().Last(corvex::kBextChunk);
                       bextChanged && added != nullptr) {
                editor.Retire(added->headerAt);
            }
            return status;
        }
    }
    ZeroLaterBindings(editor, bound);
    return kVfwOk;
}

int32_t AddTimeData(HANDLE file, const TimeCodeBlock& clean, uint32_t fields) {
    corvex::RiffEditor editor(file);
    if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
    DescriptiveChunks chunks;
    if (const int32_t status = corvex::ReadDescriptiveChunks(file, editor.layout(), &chunks);
        status != kVfwOk) {
        return status;
    }
    TimeCodeBlock merged = clean;
    if (fields != kVfwAllTimeCodeFields) {
        // The strings not named as the file holds them now, under the hold.
        TimeCodeBlock current{};
        if (const int32_t status = StringsOf(chunks, &current); status != kVfwOk && status != kVfwNotFound)
            return status;
        for (int i = 0; i < 5; ++i) {
            if ((fields & (1u << i)) == 0) SetFieldText(merged, i, FieldText(current, i));
        }
    }
    return WriteTimeData(editor, chunks, merged);
}

}  // namespace

namespace corvex {

int32_t WriteBextKeepingTimeCode(RiffEditor& editor, const DescriptiveChunks& chunks, const Body& body,
                                 std::size_t from, std::size_t to) {
    std::optional<StoredStrings> stored;
    if (chunks.timeCode) stored = ReadStored(*chunks.timeCode, DescriptiveDigest(chunks.bext, chunks.ixml));
    // Strings that read as they were set stay bound to the old bext until
    // the new one is written, and to the new one from then on.
    Body bound;
    if (stored && stored->current) {
        AddBinding(bound, stored->block, DescriptiveDigest(body, chunks.ixml));
        AddBinding(bound, stored->block, DescriptiveDigest(chunks.bext, chunks.ixml));
        if (const int32_t status = editor.Replace(kTimeCodeChunk, bound.data(), uint32_t(bound.size()));
            status != kVfwOk) {
            return status;
        }
    }
    if (const int32_t status = StoreBextBytes(editor, chunks, body, from, to); status != kVfwOk)
        return status;
    ZeroLaterBindings(editor, bound);
    return kVfwOk;
}

}  // namespace corvex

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

namespace {

int32_t SetTimeData(HANDLE file, const TimeCodeBlock* block, uint32_t fields) {
    if (block == nullptr || (fields & ~kVfwAllTimeCodeFields) != 0) return kVfwBadArgument;
    // Stored with each string ended within its field and zeros after it, so
    // the chunk carries none of the caller's stray bytes.
    TimeCodeBlock clean{};
    const auto* source = reinterpret_cast<const char*>(block);
    auto* destination = reinterpret_cast<char*>(&clean);
    for (const Field& field : kFields) {
        CopyText(destination + field.offset, field.size, source + field.offset, field.size);
    }
    try {
        return AddTimeData(file, clean, fields);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}

}  // namespace

extern "C" int32_t vfwAddTimeData(HANDLE file, const TimeCodeBlock* block) {
    return SetTimeData(file, block, kVfwAllTimeCodeFields);
}

extern "C" int32_t vfwUpdateTimeData(HANDLE file, const TimeCodeBlock* block, uint32_t fields) {
    return SetTimeData(file, block, fields);
}
