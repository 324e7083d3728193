// SharedCounter<T>: a counter shared with interrupt handlers.
//
// It is a lock-free atomic, so neither side ever sees half of a value, yet a
// unit's struct holding one still copies as a whole: a test resets a unit by
// assigning a fresh struct.
#pragma once

#include <atomic>

template <typename T>
struct SharedCounter : std::atomic<T> {
    static_assert(std::atomic<T>::is_always_lock_free, "handlers may only touch lock-free counters");

    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
    SharedCounter() noexcept = default;
    SharedCounter(const SharedCounter& other) noexcept : std::atomic<T>(other.load()) {}
    SharedCounter& operator=(const SharedCounter& other) noexcept {
        this->store(other.load());
        return *this;
    }
};
