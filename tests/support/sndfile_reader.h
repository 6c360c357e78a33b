// libsndfile's reading of a file, the independent decoder the tests compare
// the module's audio and metadata with.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wave_test {

// A file libsndfile has open for reading, closed at the end of its scope.
class SndfileReader {
public:
    explicit SndfileReader(const std::string& path) : file_(sf_open(path.c_str(), SFM_READ, &info_)) {}
    // Over bytes that io reaches through user, which must outlive the reader.
    SndfileReader(SF_VIRTUAL_IO& io, void* user) : file_(sf_open_virtual(&io, SFM_READ, &info_, user)) {}
    ~SndfileReader() {
        if (file_ != nullptr) sf_close(file_);
    }
    SndfileReader(const SndfileReader&) = delete;
    SndfileReader& operator=(const SndfileReader&) = delete;

    bool ok() const { return file_ != nullptr; }
    const SF_INFO& info() const { return info_; }
    SNDFILE* get() const { return file_; }

    // Moves the read position to frame; false when libsndfile cannot.
    bool Seek(int64_t frame) { return sf_seek(file_, frame, SEEK_SET) == frame; }

    // The next count frames, interleaved, in libsndfile's scaling for Sample
    // (short, int, float or double); count < 0 reads to the end. Fewer
    // come back when the file delivers fewer.
    template <class Sample>
    std::vector<Sample> Read(int64_t count = -1) {
        if (count < 0) count = info_.frames;
        std::vector<Sample> samples(std::size_t(count) * std::size_t(info_.channels));
        const sf_count_t got = ReadFrames(samples.data(), count);
        samples.resize(std::size_t(got < 0 ? 0 : got) * std::size_t(info_.channels));
        return samples;
    }

    // How many whole frames samples, as Read returns them, hold.
    template <class Sample>
    int64_t FramesIn(const std::vector<Sample>& samples) const {
        return int64_t(samples.size() / std::size_t(info_.channels));
    }

private:
    sf_count_t ReadFrames(short* out, sf_count_t n) { return sf_readf_short(file_, out, n); }
    sf_count_t ReadFrames(int* out, sf_count_t n) { return sf_readf_int(file_, out, n); }
    sf_count_t ReadFrames(float* out, sf_count_t n) { return sf_readf_float(file_, out, n); }
    sf_count_t ReadFrames(double* out, sf_count_t n) { return sf_readf_double(file_, out, n); }

    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

}  // namespace wave_test
