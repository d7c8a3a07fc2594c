#pragma once

// Runs a program (the real lummidi-render) to its end with its standard output, and if asked its
// standard error, thrown away, and says how it ended: its exit code, the wall time and its peak
// resident memory. For the benchmarks' own thread; nothing is shared.

#include <string>
#include <vector>

namespace lumbench
{
struct ChildRun
{
    int code = -1; // -1: it could not be started, or it did not exit
    double seconds = 0.0;
    long peakKilobytes = 0;
};

enum class Errors
{
    shown,
    discarded
};

ChildRun runToEnd (std::vector<std::string> argv, Errors errors);
} // namespace lumbench
