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

// One thread for the process: jobs run in the order they were handed over,
// so the transfers of a file reach the disk in the order they were asked for.
class IoThread {
public:
    bool Run(std::function<void()>& job) {
        std::lock_guard lock(mutex_);
        try {
            if (!started_) {
                std::thread(&IoThread::Loop, this).detach();
                started_ = true;
            }
            jobs_.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::system_error&) {
            return false;
        }
        ready_.notify_one();
        return true;
    }

    // Around fork: the child has no I/O thread and no lock holder, so it
    // starts over with a new queue; jobs of the parent are not the child's.
    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }

private:
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
};

// Never destroyed: the thread outlives every static destructor.
IoThread* current = nullptr;
std::once_flag created;

IoThread& Current() {
    std::call_once(created, [] {
        current = new IoThread;
        pthread_atfork([] { current->LockForFork(); }, [] { current->UnlockAfterFork(); },
                       [] { current = new IoThread; });
    });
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
