// Owners for descriptors, streams, pipes and heap blocks, so that every
// return path closes and frees what it opened.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <unistd.h>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.Release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now; returns close's result (0 when nothing was open).
    int Reset(int fd = -1)
    {
        int ret = 0;
        if (m_fd >= 0) {
            ret = close(m_fd);
        }
        m_fd = fd;
        return ret;
    }

private:
    int m_fd = -1;
};

struct FileCloser {
    void operator()(FILE *pst) const { fclose(pst); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct PipeCloser {
    void operator()(FILE *pst) const { pclose(pst); }
};
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;

struct DirCloser {
    void operator()(DIR *pst) const { closedir(pst); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <typename T>
using UniqueHeap = std::unique_ptr<T, FreeDeleter>;
