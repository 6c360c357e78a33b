/*
 * Wraps a recursive mutex in Enter and Leave, with a scope guard that pairs them. A thread that
 * enters twice must leave twice before another thread can enter.
 */
#pragma once

#include <mutex>

namespace Tarn {

// Recursive, as the platform's critical sections are.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    // Held by reference, so the section must outlive the lock.
    CriticalSection& section_;
};

}  // namespace Tarn
