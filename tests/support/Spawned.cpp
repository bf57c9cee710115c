/*
 * Starts a child process with posix_spawnp and follows it until it has been reaped. `pid`,
 * `status` and `exited` carry the whole state: isRunning() polls and stores the result, wait()
 * loops over it up to a deadline, and signal() and the destructor act only on a child not yet
 * reaped. A failed start leaves `pid` at -1, which the methods treat as nothing to do.
 */
#include "Spawned.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <utility>

extern char** environ;

std::vector<std::string> inheritedEnvironment()
{
    std::vector<std::string> environment;
    for (auto** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back (*variable);
    return environment;
}

Spawned::Spawned (std::vector<std::string> argv, std::vector<std::string> environment,
                  const juce::File& folder, const juce::File& outFile, const juce::File& errFile)
{
    // posix_spawn wants null-terminated arrays of char pointers. These point into the
    // constructor's own copies of the strings, which must stay unchanged until the spawn call is
    // done.
    const auto pointersTo = [] (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& s : strings)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers;
    };
    auto argPointers = pointersTo (argv), envPointers = pointersTo (environment);

    const auto pathOf = [] (const juce::File& file) { return file == juce::File() ? juce::String ("/dev/null") : file.getFullPathName(); };
    const auto out = pathOf (outFile), err = pathOf (errFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, err.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    if (folder != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, folder.getFullPathName().toRawUTF8());

    if (posix_spawnp (&pid, argPointers[0], &actions, nullptr, argPointers.data(), envPointers.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

Spawned::Spawned (Spawned&& other) noexcept
    : pid (std::exchange (other.pid, -1)), status (other.status), exited (other.exited)
{
}

Spawned::~Spawned()
{
    if (isRunning())
        terminate (5.0);
}

bool Spawned::isRunning()
{
    if (pid <= 0 || exited)
        return false;

    // With WNOHANG this returns 0 while the child runs. Its status can be collected just once, and
    // the pid may be reused afterwards, so `exited` blocks later waits and signals.
    exited = waitpid (pid, &status, WNOHANG) == pid;
    return ! exited;
}

void Spawned::signal (int number) const
{
    if (pid > 0 && ! exited)
        kill (pid, number);
}

// A child that ignores SIGTERM is killed by wait() once the time is up.
int Spawned::terminate (double seconds)
{
    signal (SIGTERM);
    return wait (seconds);
}

int Spawned::wait (double seconds)
{
    if (pid <= 0)
        return -1;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (isRunning())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            kill (pid, SIGKILL);
            // Waits for the kill to take effect, so that no zombie is left behind.
            waitpid (pid, &status, 0);
            exited = true;
            return -1;
        }

        juce::Thread::sleep (5);
    }

    // Exit code 3 gives 3, and an end by SIGTERM (15) gives 143.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
