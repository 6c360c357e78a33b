// A file that writers in separate processes contend for, round after round:
// each round starts from a fresh copy of one original and gives its writers
// values of their own, and the audio must come through every round as it was.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reliability_session.h"

namespace wave_test {

class ContendedFile : public ReliabilitySession {
protected:
    void SetUp() override {
        ReliabilitySession::SetUp();
        ASSERT_TRUE(
            RunQuietly("sox -R -n -r 8000 -c 2 -b 16 " + Quoted(original_) + " synth 0.5 whitenoise"));
        audio_ = DecodeSource(original_, false);
        ASSERT_TRUE(audio_.has_value());
    }

    // Puts the original back and names the round's values.
    void StartRound(int round) {
        ASSERT_TRUE(RunQuietly("cp " + Quoted(original_) + " " + Quoted(path_)));
        name_ = "name " + std::to_string(round);
        artist_ = "artist " + std::to_string(round);
        stamp_ = "01:02:03:" + std::to_string(10 + round % 20);
    }

    // libsndfile still reads the original's audio from the file.
    void ExpectAudioUnchanged() const {
        std::optional<Source> after = DecodeSource(path_, false);
        ASSERT_TRUE(after.has_value()) << "libsndfile no longer reads the file";
        ASSERT_EQ(after->samples, audio_->samples) << "the audio changed";
    }

    const std::string path_ = dir().File("contended.wav");
    std::string name_;    // for INAM
    std::string artist_;  // for IART
    std::string stamp_;   // the time code's start

private:
    const std::string original_ = dir().File("contended-original.wav");
    std::optional<Source> audio_;
};

}  // namespace wave_test
