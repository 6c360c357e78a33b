// The host application: the suites and block cache it offers a module, the
// loading of a module file, and a file driven through the selectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wave_import/wave_import.h"

namespace host_app {

// Statuses of the host's suite functions; every failure is negative, as the
// module expects of a suite.
enum SuiteStatus : int32_t {
    kSuiteOk = 0,
    kSuiteBadArgument = -1,   // a null cell or buffer, an unknown kind or access code
    kSuiteBadAlignment = -2,  // alignment not a power of two of at least 16
    kSuiteOutOfMemory = -3,
    kSuiteNotFound = -4,      // no cached block under the key
    kSuiteUnknownSuite = -5,  // no suite of that name and version
    kSuiteNoHost = -6,        // no host exists in the process
    kSuiteReadOnly = -7,      // write access to a block the cache shares
};

// What a person reads for a suite status; null for any other value.
const char* SuiteStatusMessage(int32_t status);

// The message for any result that reaches the host: a module result code, a
// suite status passed through, or "unknown result" for anything else.
std::string ResultMessage(int32_t result);

struct CacheStats {
    uint64_t finds = 0;
    uint64_t hits = 0;
    uint64_t adds = 0;
    uint64_t evictions = 0;
    std::size_t bytesHeld = 0;
    std::size_t budget = 0;
    std::size_t blocks = 0;
};

// Blocks keyed by (file id, block key), each a reference-counted buffer. Past
// the memory budget, blocks that nobody but the cache holds are evicted, the
// least recently used first.
class BlockCache;

// The services a module reaches through hostParms.
//
// Suite functions are plain C functions without a context argument, so they
// act on one process-wide current host: the Host most recently constructed
// and not yet destroyed (a real application has exactly one). A Host must
// outlive every module call made with its Parms(); buffers may outlive it.
// The pages under the block buffers a host gives out. A direct transfer
// pins every page of its buffer, and pinning one 2 MiB page costs far less
// than pinning 256 small ones; hosts differ in which they use.
enum class BlockPages { Huge, Small };

class Host {
public:
    explicit Host(std::size_t cacheBudgetBytes = std::size_t(256) << 20, BlockPages pages = BlockPages::Huge);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The standard-parameters chain to the basic suite; pass as hostParms.
    wave_import::StandardParms* Parms();

    CacheStats Stats() const;
    void SetCacheBudget(std::size_t bytes);
    // Evicts every block that nobody but the cache holds.
    void EvictAll();
    // Buffers created and not yet released by everyone who holds them.
    int32_t LiveBuffers() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A module file loaded as the system loader would: process attach on load,
// the module's exit actions on unload.
class ModuleLibrary {
public:
    static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string* error);
    // The module file installed beside the host application.
    static std::string DefaultPath();
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    int32_t Call(uint32_t selector, void* hostParms, void* param1, void* param2) const;

    // selInit with a fresh StartupRecord, and selShutdown: what a host sends
    // before the first and after the last request.
    int32_t Startup() const;
    int32_t Shutdown() const;

private:
    ModuleLibrary(void* library, XImportEntryFn entry) : library_(library), entry_(entry) {}
    void* library_;
    XImportEntryFn entry_;
};

// Four-character code as the host stores it: the characters in memory order,
// read little-endian. Shorter text is padded with spaces.
uint32_t FourCC(const std::string& text);
std::string FourCCText(uint32_t code);

// One file through open, describe, import, close and dispose, with the
// records the host owns for it.
class ImportedFile {
public:
    ImportedFile(Host& host, const ModuleLibrary& module);
    ~ImportedFile();  // disposes what is still open
    ImportedFile(const ImportedFile&) = delete;
    ImportedFile& operator=(const ImportedFile&) = delete;

    // Disposes whatever this object held before, then opens path.
    int32_t Open(const std::string& path, bool readWrite = false);
    // A second describe (the next stream of a split file) replaces the first:
    // the earlier private record is disposed, the reader stays open.
    int32_t Describe(int32_t streamIndex = 0);
    const wave_import::FileInfoRecord& Info() const { return info_; }
    // out gets Info().channelCount buffers of frames floats each. resNotOpen
    // when the file has no reader.
    int32_t Import(int64_t position, uint32_t frames, std::vector<std::vector<float>>& out);
    int32_t ImportNext(uint32_t frames, std::vector<std::vector<float>>& out);
    int32_t Rewind();
    int32_t Close();
    int32_t Dispose();

    // Side requests between describe and dispose.
    int32_t CanTrim();
    int32_t Trim(uint32_t startFrame, uint32_t frameCount, const std::string& destination,
                 wave_import::TrimProgressCallback progress, void* progressData);
    int32_t GetTimeCode(wave_import::TimeCodeRecord& record);
    int32_t SetTimeCode(const wave_import::TimeCodeRecord& record);
    // out receives the item's bytes; grown and asked again when the library
    // reports a larger item than the buffer held, up to limit bytes: a
    // larger item gives kVfwBufferTooSmall, out empty and its size in
    // *itemSize (where given).
    int32_t GetMetadata(uint32_t type, std::vector<uint8_t>& out, uint32_t limit = UINT32_MAX,
                        uint32_t* itemSize = nullptr);
    int32_t SetMetadata(uint32_t type, const std::vector<uint8_t>& data);
    // The notice of selector 12; empty when the module wrote none.
    int32_t NoticeText(std::string& text);

    wave_import::ReaderSlot& Slot() { return slot_; }
    void* Reader() const;
    void* PrivateData() const { return info_.privateData; }
    const std::u16string& Path16() const { return path16_; }
    uint32_t HostFileId() const { return hostFileId_; }
    const wave_import::FileOpenRecord& OpenRecord() const { return open_; }

private:
    int32_t ImportWith(uint32_t selector, int64_t position, uint32_t frames,
                       std::vector<std::vector<float>>& out);

    Host& host_;
    const ModuleLibrary& module_;
    wave_import::ReaderSlot slot_ = wave_import::kNoReader;
    wave_import::FileOpenRecord open_{};
    wave_import::FileInfoRecord info_{};
    wave_import::ImportAudioRecord import_{};
    std::vector<float*> channelPointers_;
    std::u16string path16_;
    uint32_t hostFileId_ = 0;
    bool disposed_ = true;
};

// Each byte of invalid UTF-8 becomes a lone surrogate U+DC80..U+DCFF, which
// the kernel services turn back into the byte, so any name is carried
// losslessly.
std::u16string ToUtf16(const std::string& utf8);

}  // namespace host_app
