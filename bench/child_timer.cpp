// Stands in front of a program inside the bench's sandbox root and notes when
// the program started and ended, so a bench can tell the time spent in the
// engine's children from the engine's own. Chosen by the name it runs as:
//   nandwrite          -> /usr/sbin/nandwrite-real, noted as "nandwrite"
//   busybox, update    -> /usr/bin/update, noted as its first argument (the applet)
//   sh                 -> /usr/bin/dash, noted as "sh"
// Each run appends "LABEL START END" (seconds of CLOCK_REALTIME) to /var/bench/times.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Now()
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    const double dStart = Now();
    const char *pszName = strrchr(argv[0], '/') != nullptr ? strrchr(argv[0], '/') + 1 : argv[0];
    const char *pszTarget = "/usr/bin/dash";
    const char *pszLabel = "sh";
    if (strcmp(pszName, "nandwrite") == 0) {
        pszTarget = "/usr/sbin/nandwrite-real";
        pszLabel = "nandwrite";
    } else if (strcmp(pszName, "busybox") == 0 || strcmp(pszName, "update") == 0) {
        pszTarget = "/usr/bin/update";
        pszLabel = argc > 1 ? argv[1] : "update";
    }
    pid_t pid = fork();
    if (pid == 0) {
        execv(pszTarget, argv);
        _exit(127);
    }
    int lStatus = 0;
    if (pid < 0 || waitpid(pid, &lStatus, 0) < 0) {
        return 126;
    }
    if (FILE *pstLog = fopen("/var/bench/times", "a")) {
        fprintf(pstLog, "%s %.6f %.6f\n", pszLabel, dStart, Now());
        fclose(pstLog);
    }
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : 128 + WTERMSIG(lStatus);
}
