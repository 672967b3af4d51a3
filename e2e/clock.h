// SPDX-License-Identifier: BSD-3-Clause
// Time-outs for the waits of the end-to-end harness.
#pragma once

#include <chrono>
#include <thread>

class Deadline {
public:
    explicit Deadline(double seconds)
        : end_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds)))
    {
    }
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }
    int msLeft() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        return left.count() > 0 ? (int)left.count() : 0;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// A short pause between two looks at something that is being waited for.
inline void napMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
