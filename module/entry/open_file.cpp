// Selector 39: acquires the host's suites, opens the file through a new
// reader and hands the reader to the host in its slot.
#include <cstdint>
#include <memory>
#include <new>

#include "entry/handlers.h"
#include "io/async_file_reader.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "wave_import/suites.h"

namespace wave_module {
namespace {

using namespace wave_import;

struct HostSuites {
    const CreatorSuite* creator = nullptr;
    const BufferSuite* buffers = nullptr;
    const SizeSuite* sizes = nullptr;
    const CacheSuite* cache = nullptr;

    bool Complete() const { return creator && buffers && sizes && cache; }
};

const BasicSuite* FindBasicSuite(const void* hostParms) {
    const auto* parms = static_cast<const StandardParms*>(hostParms);
    if (parms == nullptr || parms->services == nullptr) return nullptr;
    const UtilityFunctions* utilities = parms->services->utilities;
    if (utilities == nullptr || utilities->getBasicSuite == nullptr) return nullptr;
    return utilities->getBasicSuite();
}

template <class Suite>
void Acquire(const BasicSuite& basic, const char* name, int32_t version, const Suite*& suite) {
    const void* acquired = nullptr;
    // The status is not examined: the cell tells whether a suite came back.
    basic.acquireSuite(name, version, &acquired);
    suite = static_cast<const Suite*>(acquired);
}

}  // namespace

int32_t HandleOpenFile(void* hostParms, void* param1, void* param2) {
    auto* slot = static_cast<ReaderSlot*>(param1);
    const auto* record = static_cast<const FileOpenRecord*>(param2);
    if (slot == nullptr || record == nullptr || record->filePath == nullptr) return resOpenFailed;

    // A reader without the host's suites could open the file but never read
    // a block of it, so the open is refused and nothing is stored.
    const BasicSuite* basic = FindBasicSuite(hostParms);
    if (basic == nullptr || basic->acquireSuite == nullptr) return resOpenFailed;
    HostSuites suites;
    Acquire(*basic, kCreatorSuiteName, kCreatorSuiteVersion, suites.creator);
    Acquire(*basic, kBufferSuiteName, kBufferSuiteVersion, suites.buffers);
    Acquire(*basic, kSizeSuiteName, kSizeSuiteVersion, suites.sizes);
    Acquire(*basic, kCacheSuiteName, kCacheSuiteVersion, suites.cache);
    if (!suites.Complete()) return resOpenFailed;

    std::unique_ptr<AsyncFileReader> reader(new (std::nothrow) AsyncFileReader);
    if (!reader) return resOpenFailed;
    reader->Init(Plinth::UTF16String(record->filePath), record->hostFileId, suites.cache, suites.creator,
                 suites.buffers, suites.sizes, kReaderBlockSize);

    // Read-only opens deny other writers for as long as the file is open.
    const bool readWrite = record->readWrite == kOpenReadWrite;
    const uint32_t access = readWrite ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    const uint32_t shareMode = readWrite ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
    // A failed Open leaves the handles of its earlier steps in the reader;
    // destroying it closes them, and a reader that never attached is not
    // detached.
    // The system's error number stays here: the host hears only that the
    // open failed.
    if (!reader->Open(access, shareMode).ok()) return resOpenFailed;

    *slot = static_cast<ReaderSlot>(reinterpret_cast<uintptr_t>(reader.release()));
    return resOk;
}

}  // namespace wave_module
