// The chunks of a RIFF file, nested lists included, found by reading chunk
// headers only and seeking past bodies.
#pragma once

#include <cstdint>
#include <vector>

#include "base/code_kinds.h"
#include "wave/byte_source.h"

namespace wave_module {

// A four-character code as the value read little-endian from its characters.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}

inline constexpr uint32_t kIdRiff = FourCC("RIFF");
inline constexpr uint32_t kIdList = FourCC("LIST");
inline constexpr uint32_t kIdMovi = FourCC("movi");
// The 64-bit forms of a RIFF file: their 32-bit sizes of 0xFFFFFFFF take the
// real size from the "ds64" chunk that opens the form.
inline constexpr uint32_t kIdRf64 = FourCC("RF64");
inline constexpr uint32_t kIdBw64 = FourCC("BW64");
inline constexpr uint32_t kIdDs64 = FourCC("ds64");
// A 32-bit size field that stands for a size held in "ds64".
inline constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;

struct ChunkRecord {
    // Offset of the body; for lists, of the first byte after the list type;
    // for a "movi" list, of the first byte after its padded body.
    uint64_t position = 0;
    uint32_t id = 0;
    // The size field; for lists the size field less 4 (modulo 2^32). In a
    // 64-bit form a field of 0xFFFFFFFF is replaced by the size "ds64" gives.
    uint64_t size = 0;
    std::optional<uint32_t> parentIndex;  // record of the enclosing list; none at top level
    uint32_t listType = 0;                // list type of the enclosing list; 0 at top level
};

class ChunkIndex {
public:
    // Contents made of zero bytes read as empty chunks, one record per 8
    // bytes; this bounds the records (1.5 MiB of them) and the header reads a
    // hostile file can cost. Real WAVE files hold a few dozen chunks.
    static constexpr std::size_t kMaxRecords = 65536;
    // Lists nested deeper than this are recorded but their contents are
    // passed over like a plain body, so that the recursion of the scan stays
    // shallow. Real files nest two or three levels.
    static constexpr uint32_t kMaxListDepth = 32;

    // Lists the chunks of the source from its start; the index reads bodies
    // through it afterwards, so it outlives the index's use. What lies past
    // the end of the source is no chunk: a read or seek that needed bytes
    // beyond it ends the list there. One that fails short of that end stops
    // the scan too, and its error is returned (ERROR_SUCCESS otherwise): the
    // list is then incomplete, and an absent chunk may only be unread.
    // Throws std::bad_alloc when the record list cannot grow.
    WindowsError Scan(ByteSource& source);
    // The last record (in file order) whose id and enclosing list type match;
    // 0 matches anything.
    bool Find(uint32_t id, uint32_t listType, ChunkRecord* out) const;
    // Reads record.size bytes of the body at record.position. False when they
    // cannot be had; *failure then holds the error of a read that failed
    // short of the end of the file, and ERROR_SUCCESS when the body runs
    // past that end.
    bool ReadBody(const ChunkRecord& record, void* destination, WindowsError* failure = nullptr) const;
    // As ReadBody, count bytes at position.
    bool ReadAt(uint64_t position, uint32_t count, void* destination, WindowsError* failure = nullptr) const;

    const std::vector<ChunkRecord>& Records() const { return records_; }
    // The file's length in bytes, learnt once by the scan; none when the
    // system could not tell it.
    std::optional<uint64_t> FileLength() const {
        if (!lengthKnown_) return std::nullopt;
        return length_;
    }
    // Frames the "ds64" chunk of a 64-bit form states (its sample count), or
    // 0 when the file has none.
    uint64_t Ds64SampleCount() const { return ds64_.sampleCount; }

private:
    // What the "ds64" chunk of an RF64 or BW64 file says.
    struct Ds64 {
        bool present = false;
        uint64_t riffSize = 0;
        uint64_t dataSize = 0;
        uint64_t sampleCount = 0;
        struct Entry {
            uint32_t id;
            uint64_t size;
        };
        std::vector<Entry> table;  // sizes of other chunks, by identifier
    };
    // A table larger than this is read only up to it; real files list one or
    // two chunks, if any.
    static constexpr uint32_t kMaxDs64Entries = 64;

    // The error of a library call that needed the file up to reach (a read's
    // end, a seek's target), when that lies within the file; ERROR_SUCCESS
    // for success and for the end of the file.
    WindowsError FailureBefore(WindowsError error, uint64_t reach) const;
    // True for success; otherwise false, and a failure short of the end of
    // the file is kept in failure_ and stops the scan.
    bool Succeeded(WindowsError error, uint64_t reach);
    // On the source, whose position at_ follows. A position that cannot be
    // taken or reached ends the scan as a header that cannot be read does: a
    // record at a wrong offset would hand the analysis bytes of another chunk.
    bool ReadU32(uint32_t* value);
    bool CurrentPosition(uint64_t* position);
    bool MoveTo(uint64_t target);

    void ReadDs64(uint64_t position);
    uint64_t Ds64Size(uint32_t id, uint32_t sizeField) const;
    // False when the header cannot be read.
    bool ReadHeader(ChunkRecord* record, uint32_t* listType, bool topLevel = false);
    uint64_t ScanList(uint32_t listType, uint64_t budget, uint32_t depth);
    bool Append(const ChunkRecord& record);

    ByteSource* source_ = nullptr;
    uint64_t length_ = 0;
    bool lengthKnown_ = false;
    Ds64 ds64_;
    std::vector<ChunkRecord> records_;
    uint64_t at_ = 0;
    // Set when a header cannot be read or the record bound is reached: the
    // whole scan ends there.
    bool stopped_ = false;
    WindowsError failure_{ERROR_SUCCESS};
};

}  // namespace wave_module
