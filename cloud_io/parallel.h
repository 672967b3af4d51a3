// SPDX-License-Identifier: BSD-3-Clause
// Work shared out on threads, the one way every reader and the converter
// do it: how many threads a piece of work is worth, threads joined however
// their scope ends, and work cut into slices, done here when the system
// gives no thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The most threads any work is shared out on.
const unsigned kMostThreads = 16;

// How many threads work of `size` units is worth: one for each `each`
// units (one at least), at most as many as the machine has and
// kMostThreads; or `asked`, when not 0, up to one a unit.
inline unsigned threadsFor(uint64_t size, uint64_t each, unsigned asked = 0)
{
    if (asked)
        return (unsigned)std::max<uint64_t>(1, std::min<uint64_t>(asked, size));
    const uint64_t machine = std::max(1u, std::thread::hardware_concurrency());
    return (unsigned)std::max<uint64_t>(
        1, std::min<uint64_t>({(uint64_t)kMostThreads, machine, size / std::max<uint64_t>(each, 1)}));
}

// Threads joined however the scope that holds them ends, so that an
// exception thrown while they run (a failed allocation) unwinds past them
// instead of ending the program. What a thread throws is thrown again by
// join(), in the thread that waits: a failed allocation on a thread is a
// refusal as anywhere else, never std::terminate. start runs f here when
// the system gives no thread (a limit on processes, say).
class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads &) = delete;
    JoinedThreads &operator=(const JoinedThreads &) = delete;
    // Joins what is still running; what a thread threw is dropped here,
    // where another exception may be on its way: call join() to have it.
    ~JoinedThreads() { waitForAll(); }
    template <class F> void start(F f)
    {
        try {
            threads_.emplace_back([this, f] {
                try {
                    f();
                } catch (...) {
                    keep(std::current_exception());
                }
            });
        } catch (const std::system_error &) {
            f();
        }
    }
    void join()
    {
        waitForAll();
        if (failure_) {
            std::exception_ptr e = failure_;
            failure_ = nullptr;
            std::rethrow_exception(e);
        }
    }

private:
    void waitForAll()
    {
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }
    void keep(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failure_)
            failure_ = e;
    }
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::exception_ptr failure_;
};

// f(i) for each i below count, on a thread each but the first, or here
// when the system gives no thread.
template <class F> void onThreads(size_t count, F f)
{
    JoinedThreads threads;
    for (size_t i = 1; i < count; i++)
        threads.start([&f, i] { f(i); });
    if (count > 0)
        f(0);
    threads.join();
}

// [0, n) cut into slices of at least `least` items (each but the last a
// multiple of `align` long), as many as threadsFor gives; f(i, begin,
// end) runs for each, as onThreads runs it. Returns how many slices there
// were.
template <class F> size_t onSlices(size_t n, size_t least, size_t align, F f)
{
    const size_t count = threadsFor(n, least);
    const size_t each = (n / count + align - 1) / align * align;
    onThreads(count, [&](size_t i) {
        f(i, std::min(n, i * each), i + 1 == count ? n : std::min(n, (i + 1) * each));
    });
    return count;
}
