#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// A thread kept for work that is handed to it again and again (a meter's long stretches), so
// that each hand-over costs a wake-up, not a thread.
class SecondCore
{
public:
    SecondCore() : thread ([this] { serve(); }) {}

    ~SecondCore()
    {
        {
            const std::lock_guard guard (lock);
            quit = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Runs `there` on this core while `here` runs on the caller's, and returns when both have
    // ended, throwing what either threw. One caller at a time.
    void both (const std::function<void()>& there, const std::function<void()>& here)
    {
        const std::lock_guard oneAtATime (use);
        {
            const std::lock_guard guard (lock);
            job = &there;
        }
        wake.notify_one();

        const auto waitForThere = [this]
        {
            std::unique_lock guard (lock);
            done.wait (guard, [this] { return job == nullptr; });
            return std::exchange (thrown, nullptr);
        };

        try
        {
            here();
        }
        catch (...)
        {
            waitForThere();
            throw;
        }

        if (const auto failure = waitForThere())
            std::rethrow_exception (failure);
    }

private:
    void serve()
    {
        std::unique_lock guard (lock);

        for (;;)
        {
            wake.wait (guard, [this] { return quit || job != nullptr; });

            if (quit)
                return;

            guard.unlock();
            std::exception_ptr failure;
            try
            {
                (*job)();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            guard.lock();
            thrown = failure;
            job = nullptr;
            done.notify_one();
        }
    }

    std::mutex use, lock;
    std::condition_variable wake, done;
    const std::function<void()>* job = nullptr;
    std::exception_ptr thrown;
    bool quit = false;
    std::thread thread;     // last: it starts serving once everything above is there
};
