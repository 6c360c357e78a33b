// The chunk scan alone, over the input in memory: no file, no host. Every
// record it makes must stand where the input holds it (a header read, a
// body inside or past the end as its size says), a child after the list
// that encloses it, and every body must read as the input's own bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wave/chunk_index.h"
#include "wave/memory_byte_source.h"

namespace {

using wave_module::ChunkIndex;
using wave_module::ChunkRecord;

void Require(bool condition) {
    if (!condition) std::abort();
}

bool IsList(uint32_t id) {
    return id == wave_module::kIdRiff || id == wave_module::kIdList || id == wave_module::kIdRf64 ||
           id == wave_module::kIdBw64;
}

// Bytes of each body compared; enough to cross every header.
constexpr uint64_t kBodyBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wave_module::MemoryByteSource source(data, size);
    ChunkIndex index;
    // Bytes in memory never fail short of their end.
    Require(!index.Scan(source).failed());
    const std::vector<ChunkRecord>& records = index.Records();
    Require(records.size() <= ChunkIndex::kMaxRecords);
    std::vector<uint8_t> body;
    for (size_t i = 0; i < records.size(); ++i) {
        const ChunkRecord& r = records[i];
        if (r.parentIndex) {
            Require(*r.parentIndex < i);
            Require(IsList(records[*r.parentIndex].id));
            Require(r.listType != 0);
        } else {
            Require(IsList(r.id) && r.id != wave_module::kIdList);
            Require(r.listType == 0);
        }
        // A "movi" list stands for the bytes after its body, which may lie
        // past the end; every other record's header was read whole.
        if (r.id == wave_module::kIdMovi) continue;
        Require(r.position <= size);
        ChunkRecord head = r;
        head.size = std::min<uint64_t>(r.size, kBodyBytes);
        body.assign(head.size, 0);
        const bool inInput = head.size <= size - r.position;
        Require(index.ReadBody(head, body.data()) == inInput);
        if (inInput && head.size != 0) Require(std::memcmp(body.data(), data + r.position, head.size) == 0);
    }
    return 0;
}
