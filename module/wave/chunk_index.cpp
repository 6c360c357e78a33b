#include "wave/chunk_index.h"

#include <algorithm>

#include "base/little_endian.h"

namespace wave_module {
namespace {

// A body is followed by a pad byte when its length is odd.
uint64_t Padded(uint64_t size) { return size + (size & 1u); }

// The body of "ds64": RIFF size, data size and sample count (64-bit each),
// the number of table entries, then the entries: an identifier and a 64-bit
// size each.
constexpr uint32_t kDs64FixedBytes = 28;
constexpr uint32_t kDs64EntryBytes = 12;

}  // namespace

WindowsError ChunkIndex::FailureBefore(WindowsError error, uint64_t reach) const {
    constexpr WindowsError kNone{ERROR_SUCCESS};
    if (!error.failed()) return kNone;
    if (lengthKnown_) return reach <= length_ ? error : kNone;
    return error == WindowsError{ERROR_HANDLE_EOF} ? kNone : error;
}

bool ChunkIndex::Succeeded(WindowsError error, uint64_t reach) {
    if (!error.failed()) return true;
    if (const WindowsError failure = FailureBefore(error, reach); failure.failed()) {
        failure_ = failure;
        stopped_ = true;
    }
    return false;
}

bool ChunkIndex::ReadU32(uint32_t* value) {
    uint8_t field[4];
    if (!Succeeded(source_->Read(field, sizeof field), at_ + sizeof field)) return false;
    at_ += sizeof field;
    *value = LoadU32(field);
    return true;
}

bool ChunkIndex::CurrentPosition(uint64_t* position) {
    if (!Succeeded(source_->Position(position), at_)) return false;
    at_ = *position;
    return true;
}

bool ChunkIndex::MoveTo(uint64_t target) {
    if (!Succeeded(source_->MoveTo(target), target)) return false;
    at_ = target;
    return true;
}

void ChunkIndex::ReadDs64(uint64_t position) {
    ds64_ = Ds64{};
    uint8_t header[8];
    if (!Succeeded(source_->ReadAt(position, header, sizeof header), position + sizeof header) ||
        LoadU32(header) != kIdDs64) {
        return;
    }
    const uint32_t size = LoadU32(header + 4);
    if (size < kDs64FixedBytes - 4) return;  // without the table length, the sizes still count
    const uint32_t bytes = std::min<uint32_t>(size, kDs64FixedBytes + kDs64EntryBytes * kMaxDs64Entries);
    std::vector<uint8_t> body(std::max(bytes, kDs64FixedBytes), 0);
    const uint64_t bodyPosition = position + sizeof header;
    if (!Succeeded(source_->ReadAt(bodyPosition, body.data(), bytes), bodyPosition + bytes)) return;
    ds64_.present = true;
    ds64_.riffSize = LoadU64(&body[0]);
    ds64_.dataSize = LoadU64(&body[8]);
    ds64_.sampleCount = LoadU64(&body[16]);
    const uint32_t stated = bytes >= kDs64FixedBytes ? LoadU32(&body[24]) : 0;
    const uint32_t held = (bytes - std::min(bytes, kDs64FixedBytes)) / kDs64EntryBytes;
    for (uint32_t i = 0; i < std::min(stated, held); ++i) {
        const uint8_t* entry = &body[kDs64FixedBytes + kDs64EntryBytes * i];
        ds64_.table.push_back({LoadU32(entry), LoadU64(entry + 4)});
    }
}

uint64_t ChunkIndex::Ds64Size(uint32_t id, uint32_t sizeField) const {
    if (!ds64_.present || sizeField != kSizeInDs64) return sizeField;
    // Far past any file, and far enough from 2^64 that no position, pad or
    // header added to it wraps: a larger size would move the scan back into
    // bytes already read.
    constexpr uint64_t kMaxSize = uint64_t{1} << 62;
    if (id == FourCC("data")) return std::min(ds64_.dataSize, kMaxSize);
    for (const Ds64::Entry& entry : ds64_.table) {
        if (entry.id == id) return std::min(entry.size, kMaxSize);
    }
    return sizeField;
}

bool ChunkIndex::ReadHeader(ChunkRecord* record, uint32_t* listType, bool topLevel) {
    *record = ChunkRecord{};
    *listType = 0;
    uint32_t sizeField32 = 0;
    if (!ReadU32(&record->id) || !ReadU32(&sizeField32)) return false;
    // 64-bit, so that a size field of 0xFFFFFFFF and its pad byte do not wrap.
    const uint64_t sizeField = Ds64Size(record->id, sizeField32);
    record->size = sizeField;
    const uint64_t skip = Padded(sizeField);

    const bool form64 = topLevel && (record->id == kIdRf64 || record->id == kIdBw64);
    if (record->id != kIdList && record->id != kIdRiff && !form64) {
        return CurrentPosition(&record->position) && MoveTo(record->position + skip);
    }

    uint32_t type = 0;
    if (!ReadU32(&type)) return false;
    // A 32-bit field below 4 wraps modulo 2^32, as the field itself would.
    record->size = sizeField >= 4 ? sizeField - 4 : uint32_t(sizeField32 - 4u);
    if (type == kIdMovi) {
        // The size field counts the list type, which is already read. A size
        // below 4 is malformed; it never moves the file position backwards.
        uint64_t afterType = 0;
        if (!CurrentPosition(&afterType) || !MoveTo(afterType + (skip >= 4 ? skip - 4 : 0))) return false;
        record->size = sizeField;
        record->id = kIdMovi;
        type = 0;
    }
    if (!CurrentPosition(&record->position)) return false;
    *listType = type;
    return true;
}

bool ChunkIndex::Append(const ChunkRecord& record) {
    if (records_.size() >= kMaxRecords) {
        stopped_ = true;
        return false;
    }
    records_.push_back(record);
    return true;
}

WindowsError ChunkIndex::Scan(ByteSource& source) {
    records_.clear();
    source_ = &source;
    stopped_ = false;
    failure_ = WindowsError{ERROR_SUCCESS};
    ds64_ = Ds64{};

    const std::optional<uint64_t> known = source.Length();
    lengthKnown_ = known.has_value();
    const uint64_t length = known.value_or(0);
    length_ = length;
    // Left at the end, the source would show no chunk at all.
    if (const WindowsError rewound = source.Rewind(); rewound.failed()) {
        failure_ = rewound;
        return failure_;
    }
    at_ = 0;

    ChunkRecord record;
    uint32_t listType = 0;
    bool first = true;
    while (!stopped_ && ReadHeader(&record, &listType, first) &&
           (record.id == kIdRiff || (first && (record.id == kIdRf64 || record.id == kIdBw64)))) {
        // A 64-bit form opens with "ds64", which holds its real size and
        // those of the chunks whose 32-bit fields cannot.
        if (first && record.id != kIdRiff) {
            ReadDs64(record.position);
            if (stopped_) break;
            if (ds64_.present && ds64_.riffSize >= 4) record.size = ds64_.riffSize - 4;
        }
        // Only the first RIFF chunk is clamped, so that its contents end at
        // the end of the file (12 bytes: its header and form type).
        if (first && length >= 12 && record.size > length - 12) record.size = length - 12;
        first = false;
        if (!Append(record)) break;
        if (listType != 0) ScanList(listType, record.size, 1);
    }
    return failure_;
}

uint64_t ChunkIndex::ScanList(uint32_t listType, uint64_t budget, uint32_t depth) {
    const uint32_t parent = static_cast<uint32_t>(records_.size() - 1);
    uint64_t total = 0;
    while (budget > 0) {
        ChunkRecord record;
        uint32_t innerType = 0;
        if (!ReadHeader(&record, &innerType)) {
            stopped_ = true;
            return total;
        }
        record.listType = listType;
        record.parentIndex = parent;
        if (!Append(record)) return total;

        const uint64_t padded = Padded(record.size);
        uint64_t consumed = padded + 8;
        if (innerType != 0) {
            if (depth >= kMaxListDepth) {
                if (!MoveTo(record.position + padded)) {
                    stopped_ = true;
                    return total;
                }
                consumed = padded + 12;
            } else {
                consumed = ScanList(innerType, padded, depth + 1) + 12;
                if (stopped_) return total;
            }
        }
        // A chunk that runs past the end of its list ends the list after it.
        if (budget < consumed) budget = consumed;
        total += consumed;
        budget -= consumed;
    }
    return total;
}

bool ChunkIndex::Find(uint32_t id, uint32_t listType, ChunkRecord* out) const {
    bool found = false;
    for (const ChunkRecord& record : records_) {
        if ((id == 0 || record.id == id) && (listType == 0 || record.listType == listType)) {
            *out = record;
            found = true;
        }
    }
    return found;
}

bool ChunkIndex::ReadBody(const ChunkRecord& record, void* destination, WindowsError* failure) const {
    return ReadAt(record.position, static_cast<uint32_t>(record.size), destination, failure);
}

bool ChunkIndex::ReadAt(uint64_t position, uint32_t count, void* destination, WindowsError* failure) const {
    // An index that scanned nothing reads as a closed file would.
    const WindowsError error = source_ != nullptr ? source_->ReadAt(position, destination, count)
                                                  : WindowsError{ERROR_INVALID_HANDLE};
    if (failure != nullptr) *failure = FailureBefore(error, position + count);
    return !error.failed();
}

}  // namespace wave_module
