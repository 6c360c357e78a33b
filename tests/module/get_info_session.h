// One file opened and described through the selector handlers, on the module's
// own reader with the host application's suites, and imported from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "host_app/host.h"
#include "wave_import/records.h"
#include "wave_import/results.h"

namespace wave_test {

class GetInfoSession {
protected:
    // Opens path as the host's file hostFileId (the block cache knows a file
    // by it) and describes stream streamIndex; the get-info result. What an
    // earlier call described is disposed first.
    int32_t DescribeAs(const std::string& path, int32_t streamIndex, uint32_t hostFileId) {
        using namespace wave_import;
        Release();
        path16_ = host_app::ToUtf16(path);
        open_ = FileOpenRecord{};
        open_.filePath = path16_.c_str();
        open_.hostFileId = hostFileId;
        EXPECT_EQ(wave_module::HandleOpenFile(host_.Parms(), &slot_, &open_), resOk);
        InfoRequestRecord request{};
        request.reader = reinterpret_cast<void*>(uintptr_t(slot_));
        info_ = FileInfoRecord{};
        info_.streamIndex = streamIndex;
        return wave_module::HandleGetInfo(nullptr, &request, &info_);
    }

    void Release() {
        wave_module::HandleDisposeFile(nullptr, &slot_, info_.privateData);
        info_.privateData = nullptr;
    }

    wave_module::WaveFileState* state() const {
        return static_cast<wave_module::WaveFileState*>(info_.privateData);
    }

    // Imports frames frames from position through the import selector into
    // outputs buffers (out_) prefilled with kUntouched; the result.
    int32_t Import(int64_t position, uint32_t frames, uint32_t outputs) {
        out_.assign(outputs, std::vector<float>(frames, kUntouched));
        std::vector<float*> buffers;
        for (auto& o : out_) buffers.push_back(o.data());
        wave_import::ImportAudioRecord request{};
        request.position = position;
        request.frameCount = frames;
        request.buffers = buffers.data();
        request.privateData = state();
        return wave_module::HandleImportAudio(nullptr, reinterpret_cast<void*>(uintptr_t(slot_)), &request);
    }

    static constexpr float kUntouched = -9.0f;
    std::vector<std::vector<float>> out_;

    host_app::Host host_;
    std::u16string path16_;
    wave_import::FileOpenRecord open_{};
    wave_import::ReaderSlot slot_ = wave_import::kNoReader;
    wave_import::FileInfoRecord info_{};
};

}  // namespace wave_test
