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
class Host {
public:
    explicit Host(std::size_t cacheBudgetBytes = std::size_t(256) << 20);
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

    int32_t Call(uint32_t selector, void* hostParms, void* param1, void* param2) const;

private:
    ModuleLibrary(void* library, XImportEntryFn entry) : library_(library), entry_(entry) {}
    void* library_;
    XImportEntryFn entry_;
};

// One file through open, describe, import, close and dispose, with the
// records the host owns for it.
class ImportedFile {
public:
    ImportedFile(Host& host, const ModuleLibrary& module);
    ~ImportedFile();  // disposes what is still open
    ImportedFile(const ImportedFile&) = delete;
    ImportedFile& operator=(const ImportedFile&) = delete;

    int32_t Open(const std::string& path, bool readWrite = false);
    int32_t Describe(int32_t streamIndex = 0);
    const wave_import::FileInfoRecord& Info() const { return info_; }
    // out gets Info().channelCount buffers of frames floats each.
    int32_t Import(int64_t position, uint32_t frames, std::vector<std::vector<float>>& out);
    int32_t ImportNext(uint32_t frames, std::vector<std::vector<float>>& out);
    int32_t Rewind();
    int32_t Close();
    int32_t Dispose();

    wave_import::ReaderSlot& Slot() { return slot_; }
    void* Reader() const;
    void* PrivateData() const { return info_.privateData; }
    const std::u16string& Path16() const { return path16_; }
    uint32_t HostFileId() const { return hostFileId_; }

private:
    Host& host_;
    const ModuleLibrary& module_;
    wave_import::ReaderSlot slot_ = wave_import::kNoReader;
    wave_import::FileInfoRecord info_{};
    std::u16string path16_;
    uint32_t hostFileId_ = 0;
    bool disposed_ = true;
};

std::u16string ToUtf16(const std::string& utf8);

}  // namespace host_app
