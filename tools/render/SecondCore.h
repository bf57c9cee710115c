#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// A thread kept for work that is handed to it again and again (a meter's stretches), so that
// each hand-over costs a wake-up, not a thread. One caller at a time.
class SecondCore
{
public:
    SecondCore() : thread ([this] { serve(); }) {}

    // Waits for the job in hand, if any.
    ~SecondCore()
    {
        wait();
        {
            const std::lock_guard guard (lock);
            quit = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Starts `work` here, once the job before it has ended.
    void start (std::function<void()> work)
    {
        finish();
        {
            const std::lock_guard guard (lock);
            job = std::move (work);
        }
        wake.notify_one();
    }

    // Waits for the job in hand, and throws what it threw.
    void finish()
    {
        if (auto failure = wait())
            std::rethrow_exception (failure);
    }

    // Runs `there` here while `here` runs on the caller's core, and returns when both have
    // ended, throwing what either threw.
    void both (std::function<void()> there, const std::function<void()>& here)
    {
        start (std::move (there));

        try
        {
            here();
        }
        catch (...)
        {
            wait();
            throw;
        }

        finish();
    }

private:
    // Waits for the job in hand; what it threw, if anything.
    std::exception_ptr wait()
    {
        std::unique_lock guard (lock);
        done.wait (guard, [this] { return ! job; });
        return std::exchange (thrown, nullptr);
    }

    void serve()
    {
        std::unique_lock guard (lock);

        for (;;)
        {
            wake.wait (guard, [this] { return quit || job; });

            if (quit)
                return;

            guard.unlock();
            std::exception_ptr failure;
            try
            {
                job();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            guard.lock();
            thrown = failure;
            job = nullptr;
            done.notify_all();
        }
    }

    std::mutex lock;
    std::condition_variable wake, done;
    std::function<void()> job;
    std::exception_ptr thrown;
    bool quit = false;
    std::thread thread;     // last: it starts serving once everything above is there
};
