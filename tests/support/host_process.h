// Host-safe helpers: a scratch directory under the build tree and a child
// process run with its output captured.
#pragma once

#include <string>
#include <vector>

// A fresh directory under <build>/test_scratch, removed with its files.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &name);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "/" + name; }
    void Write(const std::string &name, const std::string &data) const;
    std::string Read(const std::string &name) const;

private:
    std::string m_path;
};

struct ProcessResult {
    int status = -1; // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with argv (no shell), standard input from /dev/null.
ProcessResult RunProcess(const std::vector<std::string> &argv);
