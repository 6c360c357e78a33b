// A host and the module file shared by the editing tests, and the trim
// requests made as a host makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_app/host.h"
#include "module_session.h"
#include "scratch_dir.h"
#include "wave_import/wave_import.h"

namespace wave_test {

// Every progress report of one trim; stopAt makes the callback answer 0 on
// that call (counted from 1).
struct ProgressLog {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    std::size_t stopAt = 0;
};

inline int32_t XIMPORT_CDECL LogProgress(uint32_t framesDone, uint32_t totalFrames, void* data) {
    auto* log = static_cast<ProgressLog*>(data);
    log->calls.emplace_back(framesDone, totalFrames);
    return log->calls.size() == log->stopAt ? wave_import::kTrimProgressStop : wave_import::kTrimProgressGoOn;
}

struct TrimRequest {
    uint32_t start = 0;
    uint32_t count = 0;
    wave_import::TrimProgressCallback callback = LogProgress;
    void* progressData = nullptr;
};

class EditSession : public ModuleSession {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    // A file opened and described; Describe's result in *described.
    std::unique_ptr<host_app::ImportedFile> OpenDescribed(const std::string& path, int32_t* described,
                                                          bool readWrite = false, int32_t streamIndex = 0) {
        auto file = std::make_unique<host_app::ImportedFile>(host(), module());
        const int32_t opened = file->Open(path, readWrite);
        EXPECT_EQ(opened, wave_import::resOk) << path;
        *described = opened == wave_import::resOk ? file->Describe(streamIndex) : opened;
        return file;
    }

    // The source record carries the source's path at offset 8, as the
    // host's file record does.
    int32_t Trim(void* privateData, const std::u16string& source, const std::string& destination,
                 const TrimRequest& request) const {
        wave_import::FileOpenRecord sourceRecord{};
        sourceRecord.filePath = source.c_str();
        const std::u16string destination16 = host_app::ToUtf16(destination);
        wave_import::TrimRecord trim{};
        trim.privateData = privateData;
        trim.startFrame = request.start;
        trim.frameCount = request.count;
        trim.destinationPath = destination16.c_str();
        trim.progressCallback = request.callback;
        trim.progressData = request.progressData;
        return Call(wave_import::selTrimFile, &sourceRecord, &trim);
    }
    int32_t Trim(const host_app::ImportedFile& file, const std::string& destination,
                 const TrimRequest& request) const {
        return Trim(file.PrivateData(), file.Path16(), destination, request);
    }

    int32_t CanTrim(const host_app::ImportedFile& file) const {
        wave_import::CanTrimRecord record{file.PrivateData()};
        return Call(wave_import::selCanTrim, &record, nullptr);
    }

    // The test's own files.
    ScratchDir dir_{"wave-edit"};
};

}  // namespace wave_test
