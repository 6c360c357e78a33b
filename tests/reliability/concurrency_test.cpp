// Many host threads at once, each with files of its own, half of them open
// on the same file on disk as others: every request answers and delivers
// exactly what the same requests give one after another on one thread (and
// what libsndfile decodes), and the completion worker, started by the first
// open and stopped by the last close, survives being started and stopped
// under contention, opens racing the last close among them.
//
// WAVE_RELIABILITY_ROUNDS scales the rounds (default 3), so that the same
// test runs in reasonable time under a race detector.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "reliability_session.h"

namespace wave_test {
namespace {

using namespace wave_import;

constexpr int kThreads = 16;

// Where the threads meet, on a mutex and a condition variable, so that race
// detectors see the order it makes (std::barrier waits on atomics that they
// cannot follow).
class Meeting {
public:
    explicit Meeting(int parties) : parties_(parties) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t generation = generation_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            everyone_.notify_all();
            return;
        }
        everyone_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    const int parties_;
    std::mutex mutex_;
    std::condition_variable everyone_;
    int arrived_ = 0;
    uint64_t generation_ = 0;
};

int Rounds() {
    const char* text = std::getenv("WAVE_RELIABILITY_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 3;
}

// What one request answered and delivered.
struct Entry {
    Step::Kind kind;
    int32_t result;
    uint64_t digest;
    bool operator==(const Entry&) const = default;
};

// Rounds of open, describe, imports of random ranges, a close and a
// dispose, drawn from a generator seeded with the thread's number so that a
// second run asks the same. Uncompressed files are read anywhere, across
// the reader's block boundary included; compressed ones in order, with
// restarts.
std::vector<Step> Script(int thread, const Source& source, int rounds) {
    std::mt19937 random(uint32_t(thread) * 7919u + 17u);
    auto below = [&](uint32_t bound) { return uint32_t(random() % bound); };
    std::vector<Step> steps;
    for (int r = 0; r < rounds; ++r) {
        steps.push_back({Step::kOpen});
        steps.push_back({Step::kDescribe});
        for (uint32_t i = 0, n = 3 + below(4); i < n; ++i) {
            if (source.compressed) {
                steps.push_back({Step::kImport, below(4) == 0 ? 0 : 1, 1 + below(6000)});
            } else if (below(3) == 0) {
                steps.push_back({Step::kImport, 262133 - int64_t(below(20000)), 1 + below(40000)});
            } else {
                steps.push_back(
                    {Step::kImport, int64_t(below(uint32_t(source.frames) + 1)), 1 + below(40000)});
            }
        }
        steps.push_back({Step::kImportNext, 0, 1 + below(9000)});
        steps.push_back({Step::kRewind});
        steps.push_back({Step::kImportNext, 0, 1 + below(9000)});
        if (below(2) == 0) steps.push_back({Step::kClose});
        steps.push_back({Step::kDispose});
    }
    return steps;
}

class Concurrency : public ReliabilitySession {
protected:
    static const Source& SourceOf(int thread) { return thread % 2 == 0 ? pcm() : adpcm(); }

    static std::vector<Entry> Play(int thread, const std::vector<Step>& steps) {
        FileSession session(host(), module(), SourceOf(thread));
        std::vector<Entry> log;
        for (const Step& step : steps) {
            const int32_t result = session.Run(step);
            const bool imported = step.kind == Step::kImport || step.kind == Step::kImportNext;
            log.push_back({step.kind, result, imported && result == resOk ? session.lastDigest() : 0});
        }
        return log;
    }
};

TEST_F(Concurrency, SixteenThreadsGetWhatOneThreadGets) {
    const Census before = TakeCensus(host());
    std::vector<std::vector<Step>> scripts;
    for (int t = 0; t < kThreads; ++t) scripts.push_back(Script(t, SourceOf(t), Rounds()));

    std::vector<std::vector<Entry>> alone;
    for (int t = 0; t < kThreads; ++t) alone.push_back(Play(t, scripts[t]));
    for (const std::vector<Entry>& log : alone) {
        for (const Entry& e : log) ASSERT_EQ(e.result, resOk) << StepName(e.kind);
    }

    std::vector<std::vector<Entry>> together(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Every thread starts at once, so that the first opens race.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            together[t] = Play(t, scripts[t]);
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(together[t].size(), alone[t].size());
        for (std::size_t i = 0; i < alone[t].size(); ++i) {
            EXPECT_EQ(together[t][i], alone[t][i])
                << "thread " << t << " request " << i << " (" << StepName(alone[t][i].kind) << ")";
        }
    }
    EXPECT_EQ(TakeCensus(host()), before);
}

// Open and close as fast as possible on many threads: the open count keeps
// falling to zero, so the worker is stopped and started again and again, and
// opens keep meeting a close that is stopping it. Every few cycles all
// threads meet once their files are closed, so the worker has certainly
// stopped that many times.
TEST_F(Concurrency, TheWorkerStartsAndStopsUnderContention) {
    constexpr int kCyclesBetweenMeetings = 8;
    const Census before = TakeCensus(host());
    win32_fault::StartCounting();
    const int cycles = 40 * Rounds();
    std::atomic<int> failures{0};
    Meeting meeting(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < cycles; ++i) {
                host_app::ImportedFile file(host(), module());
                if (file.Open(SourceOf(t).path) != resOk) failures.fetch_add(1);
                // Some files are described and read a little while open.
                if (i % 4 == 0) {
                    std::vector<std::vector<float>> out;
                    if (file.Describe(0) != resOk || file.Import(0, 64, out) != resOk) failures.fetch_add(1);
                }
                file.Dispose();
                if (i % kCyclesBetweenMeetings == kCyclesBetweenMeetings - 1) meeting.ArriveAndWait();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const uint32_t starts = win32_fault::CallCount(win32_fault::Call::CreateThread);
    RecordProperty("worker_starts", int(starts));
    EXPECT_EQ(failures.load(), 0);
    // A start after every meeting at least; every thread started was ended
    // and its handle closed, with the port.
    EXPECT_GE(starts, uint32_t(cycles / kCyclesBetweenMeetings));
    EXPECT_EQ(TakeCensus(host()), before);
}

}  // namespace
}  // namespace wave_test
