// A scratch directory for host-side tests, inside the build tree: tests never
// write the host's /tmp.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "/" + name; }
    // Writes a file in the directory and returns its path.
    std::string Write(const std::string &name, const std::string &content) const;
    static std::string Read(const std::string &path);

private:
    std::string m_path;
};
