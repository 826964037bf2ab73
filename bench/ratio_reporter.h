#pragma once

// Console output as usual, and every run's adjusted wall time kept by name and in order, so a benchmark
// can print its ratios against the baseline measured in the same run. With repetitions, a name stands
// for the median of its repetitions.

#include "bench/goal_check.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            m_byName[run.benchmark_name()] = run.GetAdjustedRealTime();
            m_inOrder.push_back(run.GetAdjustedRealTime());
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        for (const auto &[name, median] : m_medians)
            m_byName[name] = median;
    }

    // The first run whose name starts with the prefix; 0 when none ran.
    double seconds(const std::string &prefix) const
    {
        for (const auto &[name, value] : m_byName) {
            if (name.rfind(prefix, 0) == 0)
                return value;
        }
        return 0;
    }

    // Time of a over time of b, by exact names; 0 when either is missing.
    double ratio(const std::string &a, const std::string &b) const
    {
        const auto x = m_byName.find(a);
        const auto y = m_byName.find(b);
        return x == m_byName.end() || y == m_byName.end() || y->second <= 0 ? 0 : x->second / y->second;
    }

    // "<a> <ratio>x of <b> (goal at most <goal>x)", `a` padded to `nameWidth`, a ratio over the goal a
    // missed goal; nothing when either did not run.
    void printRatio(const std::string &a, const std::string &b, double goal, int nameWidth = 26) const
    {
        const double value = ratio(a, b);
        if (value > 0) {
            atMost(value, goal);
            std::printf("%-*s %.3fx of %s (goal at most %gx)\n", nameWidth, a.c_str(), value, b.c_str(), goal);
        }
    }

    const std::vector<double> &inOrder() const { return m_inOrder; }

private:
    std::map<std::string, double> m_byName;
    std::map<std::string, double> m_medians;
    std::vector<double> m_inOrder;
};

} // namespace bench_support
