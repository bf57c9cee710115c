/*
 * A signal handler stores the signal's number in one flag, and a check made from ordinary code
 * turns it into an exception.
 */
#include "cli/Interrupt.h"

#include "Failure.h"

#include <csignal>

namespace
{
    // A type that a handler may write to; 0 means none came.
    volatile std::sig_atomic_t received = 0;

    void note (int signal)
    {
        received = signal;
    }
}

void Interrupt::install()
{
    struct sigaction action {};
    action.sa_handler = note;
    action.sa_flags = (int) SA_RESETHAND;
    sigemptyset (&action.sa_mask);

    for (const auto signal : { SIGINT, SIGTERM })
        sigaction (signal, &action, nullptr);
}

void Interrupt::check (const juce::File& output)
{
    if (const int signal = received; signal != 0)
        throw Failure { (Failure::Code) (Failure::interrupted + signal), "interrupted: " + output.getFullPathName() + " was not written" };
}
