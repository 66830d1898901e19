#pragma once
// The median of a benchmark's runs: the middle one, or the mean of the two
// middle ones; 0 when there were none.
#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
