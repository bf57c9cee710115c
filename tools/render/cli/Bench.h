#pragma once

#include "cli/Options.h"

// Times each plug-in on the demo signal at 48 and 96 kHz in stereo blocks of 512 and prints the
// real-time factors as a table. Throws Failure.
void bench (const Options& options);
