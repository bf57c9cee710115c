#pragma once

#include "Spawned.h"

#include <memory>
#include <string>

// An X server (Xvfb) of the tests' own, on a display number nobody else uses, for as long as
// this object lives.
class PrivateDisplay
{
public:
    explicit PrivateDisplay (const std::string& screen = "1280x800x24");

    // ":N", or empty if no server would start.
    const std::string& name() const { return display; }

private:
    std::string display;
    std::unique_ptr<Spawned> xvfb;
};
