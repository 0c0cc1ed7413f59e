// Seeded random bytes: the same seed gives the same data on every run.
#pragma once

#include <cstddef>
#include <random>
#include <string>

inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (char &c : data) {
        c = static_cast<char>(gen());
    }
    return data;
}
