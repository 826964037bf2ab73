#pragma once

// The goals a benchmark checks: each check says whether its figure met the goal, and the program's exit
// code is non-zero when any was missed, so that a script running the benchmarks sees a miss.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace bench_support {

inline int &missedGoals()
{
    static int missed = 0;
    return missed;
}

// Notes a goal's outcome; returns `met`.
inline bool meetsGoal(bool met)
{
    if (!met)
        ++missedGoals();
    return met;
}

// The outcome of a goal checked inside a benchmark, which the library may run several times: the last
// run's (the one it reports) counts.
inline std::map<std::string, bool> &lastRunGoals()
{
    static std::map<std::string, bool> outcomes;
    return outcomes;
}

inline void noteLastRunGoal(const std::string &name, bool met) { lastRunGoals()[name] = met; }

inline bool atMost(double value, double goal) { return meetsGoal(value <= goal); }
inline bool atLeast(double value, double goal) { return meetsGoal(value >= goal); }

// How long a benchmark of a program at rest lets it rest: ZORVEL_BENCH_REST_MS when set (a window of
// 10 s, say, for figures taken by hand), else `fallback`.
inline int restMilliseconds(int fallback)
{
    const char *given = std::getenv("ZORVEL_BENCH_REST_MS");
    const int value = given ? std::atoi(given) : 0;
    return value > 0 ? value : fallback;
}

// 0 when every goal was met; otherwise says how many were missed and returns 1.
inline int goalExitCode()
{
    int missed = missedGoals();
    for (const auto &[name, met] : lastRunGoals()) {
        if (!met)
            std::printf("Goal missed: %s\n", name.c_str());
        missed += !met;
    }
    if (missed == 0)
        return 0;
    std::printf("Goals missed: %d\n", missed);
    std::fflush(stdout);
    return 1;
}

} // namespace bench_support
