// Servers and tool stand-ins of the device sandbox, for tests built on the
// Sandbox fixture. Servers are added as services: call these before Run().
// Paths are inside the sandbox root.
#pragma once

#include <map>
#include <string>
#include <vector>

class Sandbox;

// Puts the tool stand-ins of the manifest into the root (the Sandbox
// constructor does this for every root).
void InstallStandIns(Sandbox &sandbox);

// tftpd-hpa on 127.0.0.1:69 serving dirInRoot.
void StartTftp(Sandbox &sandbox, const std::string &dirInRoot);

// FTP server (pyftpdlib) on 127.0.0.1:port with one user, home dirInRoot;
// with logInRoot, every session and command it serves is logged there.
void StartFtp(Sandbox &sandbox, const std::string &dirInRoot, const std::string &user,
              const std::string &password, int port = 21, const std::string &logInRoot = {});

// How the HTTP server answers for one file (or for all of them).
struct HttpBehaviour {
    std::string redirect;    // answer 302 with this Location
    int status = 0;          // answer with this status instead of the file; 0 serves the file
    long bodySize = -1;      // body length of that answer; -1 a short text
    long stallAfter = -1;    // stop after this many body bytes (0: before the first); -1 never
    double stallSeconds = 60; // real seconds (no time scale); libcurl's 1 B/s for 30 s abort fires after ~36 s
    int stalls = 1;          // how many requests of the file stall
    std::string noLength;    // "close" or "chunked": the answer carries no Content-Length
    bool noRange = false;    // ignore Range, always answer 200 with the whole file
};

struct HttpOptions {
    HttpBehaviour all;                           // for every file
    std::map<std::string, HttpBehaviour> files;  // by URL path, e.g. "/Program.bin"; overrides all
    int port = 80;
    // HTTPS with this certificate chain and key (PEM files in the root); empty: plain HTTP.
    std::string certFile;
    std::string keyFile;
};

// Our HTTP server on 127.0.0.1:options.port serving dirInRoot.
void StartHttp(Sandbox &sandbox, const std::string &dirInRoot, const HttpOptions &options = {});
// Changes the answers; the server reads them again for every request.
void SetHttpOptions(Sandbox &sandbox, const HttpOptions &options);

struct HttpRequest {
    std::string method;
    std::string path;  // as requested, still URL-encoded
    std::string range; // the Range header, "-" when none
    int status = 0;
};
std::vector<HttpRequest> HttpRequests(Sandbox &sandbox);

// Makes a stand-in (tftp, ftpget, nandwrite, romburn, cfgimport, reboot,
// mount) exit with status: every run when count is 0, else the next count runs.
void SetToolFailure(Sandbox &sandbox, const std::string &tool, int status, int count = 0);
// The NAND writer run that writes device waits, announced, until the hold is
// released: the moment a test acts while a partition is being written.
void HoldNandWriter(Sandbox &sandbox, const std::string &device);
// The held run announced itself; the hold is released (by the test's actor).
bool NandWriterWasHeld(Sandbox &sandbox);

// A stand-in's runs, one line each: its arguments joined by blanks, with
// '\', blank, tab and newline inside an argument escaped as \\, "\ ", \t, \n.
std::vector<std::string> ToolRuns(Sandbox &sandbox, const std::string &tool);
// The same runs split back into their arguments.
std::vector<std::vector<std::string>> ToolRunArgs(Sandbox &sandbox, const std::string &tool);
// The copy a stand-in kept of a file argument in its run (counted from 1).
std::string ToolFileCopy(Sandbox &sandbox, const std::string &tool, int run, const std::string &baseName);
