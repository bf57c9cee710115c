#pragma once

#include "Options.h"

// Renders options.input through the plug-in into options.output (and the plot, if asked) and
// prints the report on stdout. Throws Failure.
void render (const Options& options);
