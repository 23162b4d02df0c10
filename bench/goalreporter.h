// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console output of Google Benchmark, plus each benchmark's figures
// kept by name for the table of goals a benchmark program prints at the
// end: the median of the repetitions, or the single run's figures.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

template <typename Figures>
class GoalReporter : public benchmark::ConsoleReporter
{
public:
    // What a run measured; missing: what figures() gives for a benchmark
    // that did not run (filtered out).
    GoalReporter(Figures (*figuresOf)(const Run &), Figures missing) : m_figuresOf(figuresOf), m_missing(missing) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            std::string name = r.run_name.str();
            for (const char *suffix : {"/real_time", "/manual_time"})
                if (const auto at = name.find(suffix); at != std::string::npos)
                    name.erase(at);
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || r.run_type == Run::RT_Iteration)
                (median ? m_median : m_single)[name] = m_figuresOf(r);
        }
    }

protected:
    Figures figures(const std::string &name) const
    {
        if (auto it = m_median.find(name); it != m_median.end())
            return it->second;
        if (auto it = m_single.find(name); it != m_single.end())
            return it->second;
        return m_missing;
    }
    const char *basis() const { return m_median.empty() ? "single runs" : "medians of the repetitions"; }

private:
    Figures (*m_figuresOf)(const Run &);
    Figures m_missing;
    std::map<std::string, Figures> m_median, m_single;
};

} // namespace bench
