// Start-up cost of the device sandbox: a whole run of /bin/true (namespaces,
// root, overlays, /dev, init, preload, exit), repeated. Needs root.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the command once under the sandbox program and returns the wall time in milliseconds, from
// just before the fork until the child is reaped.
double RunOnce(const std::vector<std::string> &command)
{
    std::vector<std::string> args = {SANDBOX_RUN_PATH, BENCH_ROOT_PATH, "--scale", "0.01", "--"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so args must not change between here and the
    // exec.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "sandbox_start_bench: run failed (status 0x%x)\n", st);
        // One failed run ends the whole benchmark, so the figures never mix in a start that broke
        // off early.
        exit(1);
    }
    return ms;
}

// Sorting puts the minimum first and the maximum last. The median is the element at size / 2: for
// 50 runs that is index 25, the upper of the two middle values.
void Report(const char *what, const std::vector<std::string> &command, int runs)
{
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        t.push_back(RunOnce(command));
    }
    std::sort(t.begin(), t.end());
    printf("%-34s min %6.1f ms  median %6.1f ms  max %6.1f ms  (%d runs)\n", what, t.front(), t[t.size() / 2],
           t.back(), runs);
}

} // namespace

int main(int argc, char **argv)
{
    if (geteuid() != 0) {
        fprintf(stderr, "sandbox_start_bench: needs root\n");
        return 1;
    }
    int runs = argc > 1 ? atoi(argv[1]) : 50;
    Report("/bin/true", {"/bin/true"}, runs);
    Report("/bin/sh -c 'cat /proc/board_type'", {"/bin/sh", "-c", "cat /proc/board_type 2>/dev/null; true"}, runs);
    Report("sleep 1 (10 ms at scale 0.01)", {"/bin/sleep", "1"}, runs);
    return 0;
}
