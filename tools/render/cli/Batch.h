#pragma once

#include "cli/Options.h"

// IN... --out-dir DIR: renders every input into DIR under its own name, several at once, each
// with a plug-in instance of its own, and prints a table of the results (and writes --json).
// A file that fails leaves no output and does not stop the others; with --album the files
// share one pair of gains, and one that fails leaves the album unwritten. Returns the exit
// code: 0 when every file rendered, else the first failure's (an interruption's before any
// other).
int renderBatch (const Options& options);
