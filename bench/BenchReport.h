// Every benchmark prints one line per figure in the same form, which
// scripts/bench gathers into its table:
//   BENCH <name> ours=<value> baseline=<value> ratio=<ours/baseline> target=<op><value> <unit>
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

inline double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline bool ReportRatio(const std::string& name, double ours, double baseline, double target,
                        const char* unit = "s")
{
    double ratio = baseline > 0 ? ours / baseline : 0;
    std::printf("BENCH %s ours=%.4f baseline=%.4f ratio=%.3f target=<=%.3f %s%s\n", name.c_str(),
                ours, baseline, ratio, target, unit, ratio <= target ? "" : " MISSED");
    std::fflush(stdout);
    return ratio <= target;
}

inline void ReportFigure(const std::string& name, double value, const char* unit, int decimals = 1)
{
    std::printf("BENCH %s value=%.*f %s\n", name.c_str(), decimals, value, unit);
    std::fflush(stdout);
}
