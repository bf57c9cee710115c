#pragma once

// Counts, on the thread that asks, every call into the allocator and every mutex lock, by
// standing in for malloc, free and pthread_mutex_lock in this test executable.
namespace AudioThreadWatch
{
    struct Counts
    {
        int allocations = 0, frees = 0, locks = 0;
        int total() const { return allocations + frees + locks; }
    };

    // Starts counting on the calling thread; returns what was counted since the last start.
    void start();
    Counts stop();
}
