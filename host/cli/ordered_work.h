// Work on many files at once whose output keeps the files' order.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wavhost {

// Runs work(i) for every i below count on jobs threads and hands each result
// to emit(i, result) on the calling thread in order of i, each as soon as
// every earlier one is handed over. stop() (Ctrl-C) keeps further items from
// starting; those already started finish and are emitted in order. At most
// a few results per thread wait for an earlier one, so a slow file holds up
// the output but not the memory.
template <typename Result>
void RunInOrder(std::size_t count, unsigned jobs, const std::function<Result(std::size_t)>& work,
                const std::function<void(std::size_t, Result&)>& emit, const std::function<bool()>& stop) {
    jobs = std::max(1u, jobs);
    if (jobs == 1 || count <= 1) {
        for (std::size_t i = 0; i < count && !stop(); ++i) {
            Result result = work(i);
            emit(i, result);
        }
        return;
    }
    const std::size_t window = std::size_t(jobs) * 4;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::size_t, Result> done;
    std::size_t next = 0;     // the next item a thread takes
    std::size_t emitted = 0;  // items handed to emit
    bool stopped = false;
    std::exception_ptr failure;

    auto worker = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return stopped || next >= count || next < emitted + window; });
            if (stopped || next >= count) return;
            const std::size_t i = next++;
            held.unlock();
            std::optional<Result> result;
            std::exception_ptr thrown;
            try {
                result.emplace(work(i));
            } catch (...) {
                thrown = std::current_exception();
            }
            held.lock();
            if (thrown) {
                // Thrown again on the calling thread, which ends the run.
                if (!failure) failure = thrown;
                stopped = true;
            } else {
                done.emplace(i, std::move(*result));
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // However emit or work ends, by return or by exception, no thread is
    // left running.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& stopped;
        ~Joiner() {
            {
                std::lock_guard<std::mutex> held(lock);
                stopped = true;
            }
            changed.notify_all();
            for (std::thread& thread : threads) thread.join();
        }
    } joiner{threads, lock, changed, stopped};
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);

    std::unique_lock<std::mutex> held(lock);
    while (emitted < count) {
        // A Ctrl-C is seen within a tenth of a second even while one file
        // takes long.
        changed.wait_for(held, std::chrono::milliseconds(100),
                         [&] { return done.count(emitted) != 0 || (stopped && emitted >= next) || failure; });
        if (failure) std::rethrow_exception(failure);
        if (!stopped && stop()) {
            stopped = true;
            changed.notify_all();
        }
        auto it = done.find(emitted);
        if (it == done.end()) {
            if (stopped && emitted >= next) break;
            continue;
        }
        Result result = std::move(it->second);
        done.erase(it);
        held.unlock();
        emit(emitted, result);
        held.lock();
        ++emitted;
        changed.notify_all();
    }
}

}  // namespace wavhost
