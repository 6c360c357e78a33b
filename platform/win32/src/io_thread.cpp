#include "io_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace win32k {
namespace {

// A small pool for the process. A thread is started when a job finds every
// running one busy, up to kIoThreads; the threads then stay for reuse.
class IoThreads {
public:
    bool Run(std::function<void()>& job) {
        std::lock_guard lock(mutex_);
        try {
            jobs_.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (idle_ < jobs_.size() && started_ < kIoThreads) {
            try {
                std::thread(&IoThreads::Loop, this).detach();
                ++started_;
            } catch (const std::system_error&) {
                // The threads already running take the job; with none the
                // job can never run.
                if (started_ == 0) {
                    job = std::move(jobs_.back());
                    jobs_.pop_back();
                    return false;
                }
            }
        }
        ready_.notify_one();
        return true;
    }

    // Around fork: the child has no I/O threads and no lock holder, so it
    // starts over with a new queue; jobs of the parent are not the child's.
    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }

private:
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                --idle_;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;  // threads waiting for a job
    int started_ = 0;
};

// Never destroyed: the threads outlive every static destructor. Created
// under a mutex rather than std::call_once, whose publication race detectors
// cannot follow; an uncontended lock costs nothing beside a transfer.
IoThreads* current = nullptr;
std::mutex currentLock;

IoThreads& Current() {
    std::lock_guard lock(currentLock);
    if (current == nullptr) {
        current = new IoThreads;
        pthread_atfork(
            [] {
                currentLock.lock();
                current->LockForFork();
            },
            [] {
                current->UnlockAfterFork();
                currentLock.unlock();
            },
            [] {
                current = new IoThreads;
                currentLock.unlock();
            });
    }
    return *current;
}

}  // namespace

bool RunOnIoThread(std::function<void()> job) {
    try {
        return Current().Run(job);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace win32k
