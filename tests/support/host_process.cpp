/*
 * Gives tests a private directory that lives as long as its object, and runs a child program whose
 * output goes to files in such a directory. RunProcess lets the child write both streams there,
 * waits for it to end and only then reads the files back, so large output cannot stall the child
 * on a full pipe. The capture files go when the function returns.
 */
#include "host_process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "paths.h"

namespace {

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

ScratchDir::ScratchDir(const std::string &name)
{
    std::string base = TestBinaryDir() + "/test_scratch";
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/" + name + ".XXXXXX";
    // mkdtemp replaces the six X in place, so tmpl then holds the real path and two objects with
    // the same name get different directories.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + tmpl);
    }
    m_path = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code form reports a failed removal through ec; an exception leaving a destructor
    // would end the program.
    std::filesystem::remove_all(m_path, ec);
}

void ScratchDir::Write(const std::string &name, const std::string &data) const
{
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << data;
}

std::string ScratchDir::Read(const std::string &name) const { return Slurp(File(name)); }

ProcessResult RunProcess(const std::vector<std::string> &argv)
{
    ScratchDir capture("capture");
    const std::string outPath = capture.File("out");
    const std::string errPath = capture.File("err");
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            // _exit skips the exit handlers and the buffered output that fork copied from the
            // parent.
            _exit(127);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid");
        }
    }
    ProcessResult r;
    // A child killed by a signal gives -1, and what it had written by then is still returned.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
}
