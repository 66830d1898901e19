#pragma once
// The signature table's patterns, for the scan's tests.
#include <vector>

#include "scan/pattern.h"
#include "scan/signatures.h"

// Each row's pattern, in table order.
inline std::vector<Pattern> table_patterns() {
    std::vector<Pattern> patterns;
    for (const Signature& row : signature_table) patterns.push_back(parse_pattern(row.text));
    return patterns;
}
