// Runs a program as a real child process and collects what it did.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &stdinData = {});

// A C argument vector over words the caller keeps alive, ending in a null
// pointer as main's does.
std::vector<char *> ArgvOf(std::vector<std::string> &words);
