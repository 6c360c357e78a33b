/*
 * Gathers what the time code needs from a parsed RIFF layout: the sample rate and the bext, iXML
 * and time code bodies. ReadDescriptiveChunks clears the result, then reads one chunk after
 * another and stops at the first failing read, so an error can leave it partly filled.
 * DescriptiveDigest folds two of those bodies into one number, which can be compared later to
 * notice a change.
 */
#include "descriptive_chunks.h"

#include "corvex/time_code.h"
#include "little_endian.h"

namespace corvex {
namespace {

// Descriptive chunks are a few kilobytes; a larger one is no description
// the time code reads (it is still an item to the metadata calls).
constexpr uint64_t kLargestDescriptiveBody = 64u << 20;

uint64_t Mix(uint64_t digest, uint8_t byte) { return (digest ^ byte) * 0x100000001B3ull; }

uint64_t MixBody(uint64_t digest, const std::optional<Body>& body) {
    // The length goes in first, so bytes moving from one body to the next alter the input: "ab",
    // "c" is not hashed like "a", "bc". UINT64_MAX marks an absent body, apart from an empty one
    // of length 0.
    const uint64_t length = body ? body->size() : UINT64_MAX;
    for (int i = 0; i < 8; ++i) digest = Mix(digest, uint8_t(length >> (8 * i)));
    if (body) {
        for (uint8_t byte : *body) digest = Mix(digest, byte);
    }
    return digest;
}

int32_t ReadIfSmall(HANDLE file, const RiffLayout& layout, ChunkId id, std::optional<Body>* out,
                    std::optional<ChildChunk>* where = nullptr) {
    const ChildChunk* child = layout.Last(id);
    // A missing or oversized chunk leaves *out as it was and still reports success, so the caller
    // can't tell the two apart.
    if (child == nullptr || child->size > kLargestDescriptiveBody) return kVfwOk;
    Body body;
    if (const int32_t status = ReadBody(file, *child, &body); status != kVfwOk) return status;
    *out = std::move(body);
    if (where != nullptr) *where = *child;
    return kVfwOk;
}

}  // namespace

int32_t ReadBody(HANDLE file, const ChildChunk& child, Body* body) {
    if (child.size > UINT32_MAX) return kVfwOutOfMemory;
    body->resize(std::size_t(child.size));
    if (body->empty()) return kVfwOk;
    return ReadBytes(file, child.bodyAt(), body->data(), uint32_t(body->size()));
}

int32_t ReadDescriptiveChunks(HANDLE file, const RiffLayout& layout, DescriptiveChunks* chunks) {
    *chunks = DescriptiveChunks{};
    // The rate sits in bytes 4 to 7, hence the minimum of 8; with a shorter chunk it stays 0.
    if (const ChildChunk* fmt = layout.Last(kFormatChunk); fmt != nullptr && fmt->size >= 8) {
        uint8_t head[8];
        if (const int32_t status = ReadBytes(file, fmt->bodyAt(), head, sizeof head); status != kVfwOk)
            return status;
        chunks->sampleRate = host_libs::LoadU32(head + 4);
    }
    if (const int32_t status = ReadIfSmall(file, layout, kBextChunk, &chunks->bext, &chunks->bextChunk);
        status != kVfwOk) {
        return status;
    }
    if (const int32_t status = ReadIfSmall(file, layout, kIxmlChunk, &chunks->ixml); status != kVfwOk)
        return status;
    return ReadIfSmall(file, layout, kTimeCodeChunk, &chunks->timeCode);
}

uint64_t DescriptiveDigest(const std::optional<Body>& bext, const std::optional<Body>& ixml) {
    return MixBody(MixBody(0xCBF29CE484222325ull, bext), ixml);
}

}  // namespace corvex
