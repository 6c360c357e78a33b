/*
 * Drives one audio file through an importer module: the methods fill a request record and send it
 * with a selector and the host's parameters through ModuleLibrary::Call. Open has the module put a
 * reader in slot_, Describe fills info_, and later requests carry the reader, info_.privateData or
 * both. So Open comes first and Describe second, as the imports take their channel count from
 * info_. Dispose ends the cycle, and the destructor or another Open sends it when it is still due.
 */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "corvex/time_code.h"
#include "host_app/host.h"

namespace host_app {
namespace {

using namespace wave_import;

// The first key of the block cache: unique for every file opened in the
// process, so that blocks of different files never meet under one key.
std::atomic<uint32_t> nextHostFileId{1};

// More output channels than any WAVE layout has; a description beyond this is
// refused rather than turned into an allocation.
constexpr uint32_t kMaxChannels = 64;

}  // namespace

ImportedFile::ImportedFile(Host& host, const ModuleLibrary& module) : host_(host), module_(module) {}

ImportedFile::~ImportedFile() {
    if (!disposed_) Dispose();
}

// The slot's value travels as the pointer itself, not as an address, so the host must not
// dereference it. An empty slot becomes null whatever number kNoReader is.
void* ImportedFile::Reader() const {
    if (slot_ == kNoReader) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(slot_));
}

int32_t ImportedFile::Open(const std::string& path, bool readWrite) {
    // The earlier reader has to go first, because slot_ is overwritten below and would lose it.
    if (!disposed_) Dispose();
    // Kept in a member because open_.filePath points into it and Trim sends open_ again long after
    // this call.
    path16_ = ToUtf16(path);
    open_ = FileOpenRecord{};
    open_.filePath = path16_.c_str();
    open_.readWrite = readWrite ? kOpenReadWrite : kOpenReadOnly;
    // Relaxed order is enough: only the distinctness of the number counts, and no other data is
    // published with it.
    open_.hostFileId = nextHostFileId.fetch_add(1, std::memory_order_relaxed);
    hostFileId_ = open_.hostFileId;
    info_ = FileInfoRecord{};
    slot_ = kNoReader;
    const int32_t result = module_.Call(selOpenFile, host_.Parms(), &slot_, &open_);
    // Whatever the result, a reader in the slot is closed by the destructor.
    disposed_ = slot_ == kNoReader;
    return result;
}

// May be called again to switch streams on the same reader; info_ then describes the latest stream
// only.
int32_t ImportedFile::Describe(int32_t streamIndex) {
    if (slot_ == kNoReader) return resNotOpen;
    if (info_.privateData != nullptr) {
        // The earlier stream's record goes; an empty slot keeps the reader open.
        ReaderSlot noReader = kNoReader;
        module_.Call(selDisposeFile, host_.Parms(), &noReader, info_.privateData);
    }
    InfoRequestRecord request{};
    request.reader = Reader();
    // A fresh record also drops the pointer just disposed of, so a failing request cannot leave it
    // to be disposed of twice.
    info_ = FileInfoRecord{};
    info_.streamIndex = streamIndex;
    return module_.Call(selGetInfo, host_.Parms(), &request, &info_);
}

// Shapes out as one vector per channel and lends the module a pointer to each: 2 channels and 1024
// frames give two vectors of 1024 floats and two entries in channelPointers_. The module's result
// is returned as it is.
int32_t ImportedFile::ImportWith(uint32_t selector, int64_t position, uint32_t frames,
                                 std::vector<std::vector<float>>& out) {
    // The reader is the import's context; without one nothing can be read.
    if (slot_ == kNoReader) return resNotOpen;
    const uint32_t channels = info_.channelCount;
    // Checked before anything is resized: 64 channels pass, 65 are refused and leave out as it
    // was.
    if (channels > kMaxChannels) return resBadRequest;
    out.resize(channels);
    channelPointers_.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        out[c].resize(frames);
        // Taken only after this channel's resize, which may move its samples; out itself no longer
        // changes size here.
        channelPointers_[c] = out[c].data();
    }
    import_ = ImportAudioRecord{};
    import_.position = position;
    import_.frameCount = frames;
    import_.buffers = channelPointers_.data();
    import_.privateData = info_.privateData;
    return module_.Call(selector, host_.Parms(), Reader(), &import_);
}

int32_t ImportedFile::Import(int64_t position, uint32_t frames, std::vector<std::vector<float>>& out) {
    return ImportWith(selImportAudio, position, frames, out);
}

// The class keeps no read position, so the record carries 0 and the place to go on from is left to
// the module.
int32_t ImportedFile::ImportNext(uint32_t frames, std::vector<std::vector<float>>& out) {
    return ImportWith(selImportAudioNext, 0, frames, out);
}

// Sends no reader, only privateData in a cleared record, so it relies on an earlier Describe.
int32_t ImportedFile::Rewind() {
    import_ = ImportAudioRecord{};
    import_.privateData = info_.privateData;
    return module_.Call(selRewindAudio, host_.Parms(), nullptr, &import_);
}

// Leaves disposed_ and privateData alone, so a Dispose is still due after it.
int32_t ImportedFile::Close() { return module_.Call(selCloseFile, host_.Parms(), &slot_, info_.privateData); }

int32_t ImportedFile::Dispose() {
    const int32_t result = module_.Call(selDisposeFile, host_.Parms(), &slot_, info_.privateData);
    info_.privateData = nullptr;
    // Set whatever the result, so that neither the destructor nor a later Open sends the request
    // again.
    disposed_ = true;
    return result;
}

int32_t ImportedFile::CanTrim() {
    CanTrimRecord record{info_.privateData};
    return module_.Call(selCanTrim, host_.Parms(), &record, nullptr);
}

int32_t ImportedFile::Trim(uint32_t startFrame, uint32_t frameCount, const std::string& destination,
                           TrimProgressCallback progress, void* progressData) {
    // A named local, since the record holds a bare pointer into it that must last through the
    // call.
    const std::u16string destination16 = ToUtf16(destination);
    TrimRecord record{};
    record.privateData = info_.privateData;
    record.startFrame = startFrame;
    record.frameCount = frameCount;
    record.destinationPath = destination16.c_str();
    record.progressCallback = progress;
    record.progressData = progressData;
    // The source is named by the record Open filled, so Trim needs an earlier Open.
    return module_.Call(selTrimFile, host_.Parms(), &open_, &record);
}

int32_t ImportedFile::GetTimeCode(TimeCodeRecord& record) {
    return module_.Call(selGetTimeCode, host_.Parms(), Reader(), &record);
}

int32_t ImportedFile::SetTimeCode(const TimeCodeRecord& record) {
    // The call takes a mutable pointer; the copy keeps the caller's record out of the module's
    // reach.
    TimeCodeRecord copy = record;
    return module_.Call(selSetTimeCode, host_.Parms(), Reader(), &copy);
}

int32_t ImportedFile::GetMetadata(uint32_t type, std::vector<uint8_t>& out, uint32_t limit,
                                  uint32_t* itemSize) {
    // Most items are short texts; a larger one is asked for again at its size.
    out.assign(std::min<uint32_t>(4096, limit), 0);
    // For an item of 10000 bytes and a limit of 65536, the first call offers 4096 bytes, is told
    // 10000, and the second call offers exactly that.
    for (int attempt = 0; attempt < 2; ++attempt) {
        MetadataRecord record{};
        record.valid = kRecordValid;
        record.type = type;
        record.size = uint32_t(out.size());
        record.buffer = out.data();
        const int32_t result = module_.Call(selGetMetaData, host_.Parms(), Reader(), &record);
        // Passed on for failures too, so the caller can learn the size of an item that exceeds the
        // limit.
        if (itemSize != nullptr) *itemSize = record.size;
        if (result == kVfwBufferTooSmall && record.size > out.size() && record.size <= limit &&
            attempt == 0) {
            out.assign(record.size, 0);
            continue;
        }
        // The smaller size wins, so a reported size beyond the buffer adds no bytes the module
        // never wrote; any failure leaves out empty.
        out.resize(result == resOk ? std::min<std::size_t>(record.size, out.size()) : 0);
        return result;
    }
    return kVfwBufferTooSmall;
}

int32_t ImportedFile::SetMetadata(uint32_t type, const std::vector<uint8_t>& data) {
    MetadataRecord record{};
    record.valid = kRecordValid;
    record.type = type;
    record.size = uint32_t(data.size());
    // The set selector only reads the buffer.
    record.buffer = const_cast<uint8_t*>(data.data());
    return module_.Call(selSetMetaData, host_.Parms(), Reader(), &record);
}

int32_t ImportedFile::NoticeText(std::string& text) {
    char buffer[kNoticeTextCapacity] = {};
    NoticeRecord record{};
    record.privateData = info_.privateData;
    record.text = buffer;
    const int32_t result = module_.Call(selGetNoticeText, host_.Parms(), nullptr, &record);
    // The bounded length covers a module that fills the whole buffer without a terminator.
    text.assign(buffer, strnlen(buffer, sizeof buffer));
    return result;
}

}  // namespace host_app
