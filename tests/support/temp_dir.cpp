/*
 * Creates a uniquely named directory under the test binary's directory and deletes it with
 * everything in it when the object goes out of scope.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "paths.h"

TempDir::TempDir()
{
    std::string base = TestBinaryDir() + "/test-tmp";
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/t-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        abort();
    }
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::Write(const std::string &name, const std::string &content) const
{
    std::string path = File(name);
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string TempDir::Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
