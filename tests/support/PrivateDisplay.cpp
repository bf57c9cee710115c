#include "PrivateDisplay.h"

#include <unistd.h>

PrivateDisplay::PrivateDisplay (const std::string& screen)
{
    // Xvfb refuses a display number that is taken, so numbers are tried until one holds.
    for (int number = 90 + getpid() % 400; display.empty() && number < 1000; number += 7)
    {
        const auto candidate = ":" + std::to_string (number);
        auto server = std::make_unique<Spawned> (std::vector<std::string> { "Xvfb", candidate, "-screen", "0", screen, "-nolisten", "tcp" },
                                                 std::vector<std::string> { "PATH=/usr/bin:/bin" });
        juce::Thread::sleep (300);

        if (server->isRunning())
        {
            display = candidate;
            xvfb = std::move (server);
        }
    }
}
