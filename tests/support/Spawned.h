#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <string>
#include <vector>

// This process's own environment, for a child that should see what the tests see.
std::vector<std::string> inheritedEnvironment();

// A child process as the tests start one: its arguments, its whole environment, the folder it
// runs in and where its output goes (nowhere, unless a file is given). It is ended with SIGTERM,
// as a desktop ends a program, if it still runs when it goes.
class Spawned
{
public:
    Spawned (std::vector<std::string> argv, std::vector<std::string> environment,
             const juce::File& folder = {}, const juce::File& out = {}, const juce::File& err = {});
    Spawned (Spawned&& other) noexcept;
    ~Spawned();

    bool isRunning();
    void signal (int number) const;

    // Waits for it to end: its exit code (128 + the signal that ended it), or -1 if it had to be
    // killed, still running after `seconds`.
    int wait (double seconds);

    // SIGTERM, then wait().
    int terminate (double seconds);

private:
    pid_t pid = -1;
    int status = 0;
    bool exited = false;
};
