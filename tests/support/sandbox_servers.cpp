/*
 * Sets up a sandbox root for tests that need network servers and replaced tools, and reads back
 * what those did. Servers become command lines handed to AddService, with directories, credentials
 * and certificate files shell-quoted on the way. Everything else travels through files under the
 * two /var directories below: HTTP answers go in as JSON, tool failures and holds as one-line
 * files, and request and run logs come back out to be parsed. The functions keep no state of their
 * own, so the root holds all there is to know.
 */
#include "sandbox_servers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sandbox.h"
#include "text.h"

namespace {

// These paths are used both for file access through the sandbox and, unquoted, as words of the
// server command line, so they must stay free of blanks and shell characters.
constexpr const char *kToolsDir = "/var/sandbox-tools";
constexpr const char *kHttpControl = "/var/sandbox-servers/http.json";
constexpr const char *kHttpLog = "/var/sandbox-servers/http.log";

// The quoting covers the joined path, so a directory with a blank in it stays one word of the
// command.
std::string ServerScript(const char *pszName)
{
    return UPDATE_ShellQuoted(std::string(SANDBOX_SERVERS_DIR_PATH) + "/" + pszName);
}

// The servers need none of the platform layer (its time scale would shorten
// the HTTP stalls), so they run without it.
std::string PythonService(const char *pszScript)
{
    return "env -u LD_PRELOAD /usr/bin/python3 " + ServerScript(pszScript);
}

std::string JsonString(const std::string &value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char sz[8];
            snprintf(sz, sizeof(sz), "\\u%04x", static_cast<unsigned char>(c));
            out += sz;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes only what differs from "not set", so a default behaviour comes out as {"stalls": 1}.
std::string JsonBehaviour(const HttpBehaviour &b)
{
    std::ostringstream out;
    out << "{\"stalls\": " << b.stalls;
    if (!b.redirect.empty()) {
        out << ", \"redirect\": " << JsonString(b.redirect);
    }
    if (b.status != 0) {
        out << ", \"status\": " << b.status;
    }
    // Zero is a real value for bodySize and stallAfter, so -1 marks them unset. stallSeconds is
    // written only together with stallAfter and has no effect alone.
    if (b.bodySize >= 0) {
        out << ", \"body_size\": " << b.bodySize;
    }
    if (b.stallAfter >= 0) {
        out << ", \"stall_after\": " << b.stallAfter << ", \"stall_seconds\": " << b.stallSeconds;
    }
    if (!b.noLength.empty()) {
        out << ", \"no_length\": " << JsonString(b.noLength);
    }
    if (b.noRange) {
        out << ", \"no_range\": true";
    }
    out << "}";
    return out.str();
}

// A newline at the end of the text adds no empty last line, and empty text gives no lines. Empty
// lines in between are kept; ToolRunArgs needs them, because a run without arguments is logged as
// one.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

void InstallStandIns(Sandbox &sandbox)
{
    namespace fs = std::filesystem;
    std::ifstream manifest(SANDBOX_STANDINS_MANIFEST_PATH);
    if (!manifest) {
        throw std::runtime_error("cannot read " SANDBOX_STANDINS_MANIFEST_PATH);
    }
    // A manifest line is a source on the host and a target in the root, split at white space, so
    // neither path can contain a blank. Further words are ignored, and comments, empty lines and
    // lines with one word are skipped.
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream words(line);
        std::string source, target;
        if (line.empty() || line[0] == '#' || !(words >> source >> target)) {
            continue;
        }
        fs::path dest = sandbox.Host(target);
        fs::create_directories(dest.parent_path());
        fs::copy_file(source, dest, fs::copy_options::overwrite_existing);
        fs::permissions(dest, fs::perms(0755));
    }
}

void StartTftp(Sandbox &sandbox, const std::string &dirInRoot)
{
    sandbox.AddService(ServerScript("start_tftpd") + " " + UPDATE_ShellQuoted(dirInRoot));
}

void StartFtp(Sandbox &sandbox, const std::string &dirInRoot, const std::string &user,
              const std::string &password, int port, const std::string &logInRoot)
{
    // The log is created empty beforehand, so a test can read it even when no client connected.
    if (!logInRoot.empty()) {
        sandbox.WriteFile(logInRoot, "");
    }
    sandbox.AddService(PythonService("ftp_server.py") + " " + UPDATE_ShellQuoted(dirInRoot) + " " +
                       UPDATE_ShellQuoted(user) + " " + UPDATE_ShellQuoted(password) + " " +
                       std::to_string(port) + (logInRoot.empty() ? "" : " " + UPDATE_ShellQuoted(logInRoot)));
}

void SetHttpOptions(Sandbox &sandbox, const HttpOptions &options)
{
    // Builds the complete document each time, for example {"default": {"stalls": 1}, "files":
    // {"/Program.bin": {...}}}. Nothing is merged from an earlier call, so a file that is to keep
    // its behaviour must be named again.
    std::string json = "{\"default\": " + JsonBehaviour(options.all) + ", \"files\": {";
    bool first = true;
    for (const auto &[path, behaviour] : options.files) {
        json += (first ? "" : ", ") + JsonString(path) + ": " + JsonBehaviour(behaviour);
        first = false;
    }
    json += "}}\n";
    sandbox.WriteFile(kHttpControl, json);
}

void StartHttp(Sandbox &sandbox, const std::string &dirInRoot, const HttpOptions &options)
{
    // The control file and an empty log are in place before the service is added, so the server
    // finds both at its start. Port, certificate and key go only into the command line; a later
    // SetHttpOptions call does not change them.
    SetHttpOptions(sandbox, options);
    sandbox.WriteFile(kHttpLog, "");
    sandbox.AddService(PythonService("http_server.py") + " " + UPDATE_ShellQuoted(dirInRoot) +
                       " --port " + std::to_string(options.port) + " --log " + kHttpLog +
                       " --control " + kHttpControl +
                       (options.certFile.empty() ? std::string()
                                                 : " --cert " + UPDATE_ShellQuoted(options.certFile) + " --key " +
                                                       UPDATE_ShellQuoted(options.keyFile)));
}

// Each log line holds method, path, range and status separated by tabs, such as GET, /Program.bin,
// -, 200. A missing log means no requests. Fields absent from a short line stay empty, and an
// absent status becomes 0.
std::vector<HttpRequest> HttpRequests(Sandbox &sandbox)
{
    std::vector<HttpRequest> requests;
    if (!sandbox.Exists(kHttpLog)) {
        return requests;
    }
    for (const std::string &line : Lines(sandbox.ReadFile(kHttpLog))) {
        std::istringstream in(line);
        HttpRequest request;
        std::string status;
        std::getline(in, request.method, '\t');
        std::getline(in, request.path, '\t');
        std::getline(in, request.range, '\t');
        std::getline(in, status);
        request.status = std::atoi(status.c_str());
        requests.push_back(request);
    }
    return requests;
}

void SetToolFailure(Sandbox &sandbox, const std::string &tool, int status, int count)
{
    // Status 1 with count 2 is written as "2:1", and with count 0 as plain "1".
    std::string spec = count > 0 ? std::to_string(count) + ":" + std::to_string(status) : std::to_string(status);
    sandbox.WriteFile(std::string(kToolsDir) + "/" + tool + ".fail", spec + "\n");
}

void HoldNandWriter(Sandbox &sandbox, const std::string &device)
{
    sandbox.WriteFile(std::string(kToolsDir) + "/nandwrite.hold", device + "\n");
}

// Both conditions are needed: without the held file the writer never reached the hold, and while
// the hold file exists nobody has released it.
bool NandWriterWasHeld(Sandbox &sandbox)
{
    return sandbox.Exists(std::string(kToolsDir) + "/nandwrite.held") &&
           !sandbox.Exists(std::string(kToolsDir) + "/nandwrite.hold");
}

std::vector<std::string> ToolRuns(Sandbox &sandbox, const std::string &tool)
{
    std::string log = std::string(kToolsDir) + "/" + tool + ".log";
    return sandbox.Exists(log) ? Lines(sandbox.ReadFile(log)) : std::vector<std::string>{};
}

std::vector<std::vector<std::string>> ToolRunArgs(Sandbox &sandbox, const std::string &tool)
{
    std::vector<std::vector<std::string>> runs;
    for (const std::string &line : ToolRuns(sandbox, tool)) {
        std::vector<std::string> args;
        std::string arg;
        bool any = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == ' ') {
                args.push_back(arg);
                arg.clear();
                continue;
            }
            any = true;
            if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                arg += e == 't' ? '\t' : e == 'n' ? '\n' : e;
            } else {
                arg += c;
            }
        }
        // The last argument has no blank behind it and is added here. An empty line stays a run
        // without arguments, while a line of one blank gives two empty arguments.
        if (any || !args.empty()) {
            args.push_back(arg);
        }
        runs.push_back(args);
    }
    return runs;
}

// Copies are named by run and base name: run 2 of nandwrite with a.img is read from
// nandwrite-files/2-a.img.
std::string ToolFileCopy(Sandbox &sandbox, const std::string &tool, int run, const std::string &baseName)
{
    return sandbox.ReadFile(std::string(kToolsDir) + "/" + tool + "-files/" + std::to_string(run) + "-" + baseName);
}
