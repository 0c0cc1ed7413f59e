// Small text checks the scenario tests share.
#pragma once

#include <string>

inline bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Non-overlapping occurrences of part in text.
inline int Count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) {
        n++;
    }
    return n;
}
