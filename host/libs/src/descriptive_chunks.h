// The chunks the time code reads and writes, gathered from one layout: the
// sample rate of "fmt ", and the current bext, iXML and time code bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "riff_items.h"

namespace corvex {

using Body = std::vector<uint8_t>;

struct DescriptiveChunks {
    uint32_t sampleRate = 0;  // 0 when the file states none
    std::optional<Body> bext;
    std::optional<ChildChunk> bextChunk;
    std::optional<Body> ixml;
    std::optional<Body> timeCode;
};

// Reads them through the handle; the caller keeps the handle's position.
int32_t ReadDescriptiveChunks(HANDLE file, const RiffLayout& layout, DescriptiveChunks* chunks);

// Reads a child's whole body.
int32_t ReadBody(HANDLE file, const ChildChunk& child, Body* body);

// A digest of the bext and iXML bodies (absent ones included), by which the
// stored time code strings know whether another program changed them since.
uint64_t DescriptiveDigest(const std::optional<Body>& bext, const std::optional<Body>& ixml);

// Writes body, the file's bext with only its bytes from..to changed, under
// the editor's hold: in place where the chunk holds its fixed fields, else
// as a whole new chunk. Time code strings that read as they were set read
// the same after it, at every step of it (defined with the time code calls,
// which own how strings are bound to the bext).
int32_t WriteBextKeepingTimeCode(RiffEditor& editor, const DescriptiveChunks& chunks, const Body& body,
                                 std::size_t from, std::size_t to);

}  // namespace corvex
