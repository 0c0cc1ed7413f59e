#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "raii.h"

std::vector<char *> ArgvOf(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &stdinData)
{
    int inPipe[2];
    int outPipe[2];
    int errPipe[2];
    // The copies made by dup2 lose the close-on-exec flag, so of these descriptors only 0, 1 and 2
    // survive the exec.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        abort();
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held its own copies of the write ends, the output pipes would never report
    // their end.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    UniqueFd in(inPipe[1]);
    UniqueFd out(outPipe[0]);
    UniqueFd err(errPipe[0]);
    if (!stdinData.empty()) {
        (void)!write(in.Get(), stdinData.data(), stdinData.size());
    }
    in.Reset();

    ProcessResult result{};
    pollfd fds[2] = {{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof(buf));
                if (n <= 0) {
                    // poll skips a negative descriptor, so the finished stream drops out while the
                    // other goes on.
                    fds[i].fd = -1;
                    open--;
                } else {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
