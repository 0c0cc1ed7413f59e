// The median of a benchmark's rounds: one slow round under load moves it little.
#pragma once

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
