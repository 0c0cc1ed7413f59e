// The cloud transfer: the package downloaded over HTTP with libcurl from our
// HTTP server on the sandbox's loopback, in check-only runs of the built
// executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_builder.h"
#include "process.h"
#include "sandbox.h"
#include "text_match.h"
#include "sandbox_servers.h"

namespace {

constexpr const char *kBoard = "NVR-3216-K8";
constexpr const char *kWebDir = "/srv/www";
constexpr const char *kUrl = "http://127.0.0.1/Program.bin";

// The device as installed and a newer package (60 KiB of data) on the web server.
std::string PrepareDevice(Sandbox &sb)
{
    sb.WriteFile("/.version", "PUB:B2116P01\nINN:KQX510R006B01\n");
    sb.SetProc("board_type", std::string(kBoard) + "\n");
    sb.SetProc("rmc/test", "");
    sb.MakeDir(kWebDir);
    TestPackageSpec spec;
    spec.head = {"KQX510R006B02", "", "B2116P02"};
    spec.compat = {kBoard};
    spec.records = {{"uImage", std::string(30000, 'k')}, {"Program", std::string(30000, 'p')}};
    EXPECT_TRUE(WriteTestPackage(sb.Host(std::string(kWebDir) + "/Program.bin"), spec).ok);
    return sb.ReadFile(std::string(kWebDir) + "/Program.bin");
}

HttpBehaviour NotFound(long bodySize)
{
    HttpBehaviour b;
    b.status = 404;
    b.bodySize = bodySize;
    return b;
}

RunResult CheckOnlyDownload(Sandbox &sb, int timeoutSec = 120)
{
    return sb.Run({Sandbox::kUpdate, "-skyfile", kUrl, "all", "-c"}, {}, timeoutSec);
}

}  // namespace

TEST(HttpDownload, CompletesAndPublishesItsState)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    std::string package = PrepareDevice(sb);
    StartHttp(sb, kWebDir);

    RunResult r = CheckOnlyDownload(sb);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(package == sb.ReadFile("/tmp/Program.bin")) << "package differs";
    // The state file holds exactly the last progress text, no line end.
    EXPECT_EQ("Stat:0,DownladRate:100", sb.ReadFile("/tmp/download_stat.log"));
    // Every rate published during the download is half the download percentage.
    EXPECT_EQ("50", sb.ReadFile("/tmp/update_rate.log"));
    std::vector<HttpRequest> requests = HttpRequests(sb);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/Program.bin", requests[0].path);
    EXPECT_EQ("-", requests[0].range);
    EXPECT_FALSE(Has(r.out, "Http breakpoint transmission fails")) << r.out;
}

TEST(HttpDownload, ExistingPackageIsTakenWithoutAConnection)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    std::string package = PrepareDevice(sb);
    sb.WriteFile("/tmp/Program.bin", package);
    StartHttp(sb, kWebDir);

    RunResult r = CheckOnlyDownload(sb);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(HttpRequests(sb).empty());
    EXPECT_FALSE(sb.Exists("/tmp/download_stat.log"));
}

TEST(HttpDownload, FailuresRemoveThePackageAndTheStateFile)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        bool server;
        HttpBehaviour behaviour;
        int status;
        std::vector<std::string> out;
    } cases[] = {
        // No server: the connection is refused.
        {"Refused", false, {}, 4, {"Fail to call curl_easy_perform, err:7", "Download failed err is[4]\n"}},
        // An error answer is no package, however long its body.
        {"NotFoundLongBody", true, NotFound(20000), 4,
         {"Http breakpoint transmission fails. err is 0/404\n", "Fail to call curl_easy_perform, err:404"}},
        {"NotFoundShortBody", true, NotFound(-1), 4, {"Fail to call curl_easy_perform, err:404"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("HttpDownload.Failure.") + c.name);
        PrepareDevice(sb);
        if (c.server) {
            HttpOptions options;
            options.all = c.behaviour;
            StartHttp(sb, kWebDir, options);
        }
        RunResult r = CheckOnlyDownload(sb);
        // The watch loop may see the download's -1 before the fetch's own code.
        EXPECT_TRUE(r.status == c.status || r.status == 255) << r.status << r.out << r.err;
        for (const std::string &line : c.out) {
            EXPECT_TRUE(Has(r.out, line)) << line << " in\n" << r.out;
        }
        EXPECT_TRUE(Has(r.out, "download version failed.")) << r.out;
        EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
        EXPECT_FALSE(sb.Exists("/tmp/download_stat.log"));
    }
}

TEST(HttpDownload, NoAnnouncedLengthCountsAsTooSmall)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    HttpOptions options;
    options.all.noLength = "chunked";
    StartHttp(sb, kWebDir, options);

    RunResult r = CheckOnlyDownload(sb);
    EXPECT_TRUE(r.status == 2 || r.status == 255) << r.status << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "File too small, maybe no file on website.")) << r.out;
    // Publishing the small state counts as a failed download, which removes the file.
    EXPECT_TRUE(Has(r.out, "Download failed err is[2]\n")) << r.out;
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
}

// A transfer that stalls below 1 byte/s for 30 s is resumed from the byte it
// reached; this takes libcurl's real 30 seconds.
TEST(HttpDownload, StalledTransferResumesWithARange)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    std::string package = PrepareDevice(sb);
    HttpOptions options;
    options.all.stallAfter = 20000;
    options.all.stallSeconds = 45;
    StartHttp(sb, kWebDir, options);
    // libcurl's 30 s are real seconds: the watch loop's 601 polls must outlast them.
    sb.SetTimeScale(0.1);

    RunResult r = CheckOnlyDownload(sb, 180);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(package == sb.ReadFile("/tmp/Program.bin")) << "package differs";
    EXPECT_EQ(1, [&] {
        int n = 0;
        for (size_t at = r.out.find("Http breakpoint transmission fails. err is 28/200\n"); at != std::string::npos;
             at = r.out.find("Http breakpoint transmission fails", at + 1)) {
            n++;
        }
        return n;
    }()) << r.out;
    std::vector<HttpRequest> requests = HttpRequests(sb);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("-", requests[0].range);
    EXPECT_EQ(200, requests[0].status);
    EXPECT_EQ(206, requests[1].status);
    EXPECT_EQ("bytes=20000-", requests[1].range);
}

namespace {

// A self-signed certificate for 127.0.0.1, made with openssl into the root.
bool MakeCertificate(Sandbox &sb)
{
    sb.MakeDir("/srv/tls");
    ProcessResult r = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                  sb.Host("/srv/tls/key.pem"), "-out", sb.Host("/srv/tls/cert.pem")});
    return r.status == 0;
}

}  // namespace

// An HTTPS download follows redirects only to HTTPS.
TEST(HttpDownload, HttpsIsNotRedirectedToPlainHttp)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    ASSERT_TRUE(MakeCertificate(sb));
    sb.WriteFile("/etc/ssl/certs/ca-certificates.crt", sb.ReadFile("/srv/tls/cert.pem"));
    HttpOptions options;
    options.port = 443;
    options.certFile = "/srv/tls/cert.pem";
    options.keyFile = "/srv/tls/key.pem";
    options.all.redirect = "http://127.0.0.1/Program.bin";
    StartHttp(sb, kWebDir, options);

    RunResult r = sb.Run({Sandbox::kUpdate, "-skyfile", "https://127.0.0.1/Program.bin", "all", "-c"});
    EXPECT_TRUE(r.status == 4 || r.status == 255) << r.status << r.out << r.err;
    // CURLE_UNSUPPORTED_PROTOCOL: the plain-HTTP location is never asked.
    EXPECT_TRUE(Has(r.out, "Fail to call curl_easy_perform, err:1\n")) << r.out;
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
}

// HTTPS keeps libcurl's certificate checks: a server that the device does not
// trust gets no package; one whose certificate the device trusts does.
TEST(HttpDownload, HttpsChecksTheServersCertificate)
{
    SANDBOX_REQUIRED();
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        Sandbox sb(std::string("HttpDownload.Https.") + (trusted ? "Trusted" : "Untrusted"));
        std::string package = PrepareDevice(sb);
        ASSERT_TRUE(MakeCertificate(sb));
        if (trusted) {
            // The device's own certificate store, inside the sandbox only.
            sb.WriteFile("/etc/ssl/certs/ca-certificates.crt", sb.ReadFile("/srv/tls/cert.pem"));
        }
        HttpOptions options;
        options.port = 443;
        options.certFile = "/srv/tls/cert.pem";
        options.keyFile = "/srv/tls/key.pem";
        StartHttp(sb, kWebDir, options);

        RunResult r = sb.Run({Sandbox::kUpdate, "-skyfile", "https://127.0.0.1/Program.bin", "all", "-c"});
        if (trusted) {
            EXPECT_EQ(0, r.status) << r.out << r.err;
            EXPECT_TRUE(package == sb.ReadFile("/tmp/Program.bin")) << "package differs";
            ASSERT_EQ(1u, HttpRequests(sb).size());
        } else {
            // CURLE_PEER_FAILED_VERIFICATION: nothing was asked of the server.
            EXPECT_TRUE(r.status == 4 || r.status == 255) << r.status << r.out << r.err;
            EXPECT_TRUE(Has(r.out, "Fail to call curl_easy_perform, err:60")) << r.out;
            EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
            EXPECT_TRUE(HttpRequests(sb).empty());
        }
    }
}

// Only HTTP and HTTPS, and only the URL given: every row is a run that gets no
// package, and the servers' logs show what was asked of them.
TEST(HttpDownload, OtherProtocolsAndCutUrlsAreNeverFetched)
{
    SANDBOX_REQUIRED();
    constexpr const char *kFtpLog = "/var/ftp.log";
    // A directory name that makes ".../Program.bin" exactly 255 characters.
    const std::string longDir(255 - std::string("http://127.0.0.1//Program.bin").size(), 'd');
    struct Case {
        const char *name;
        std::string url;
        std::string redirect;                 // what the web server answers for /Program.bin
        std::vector<std::string> httpAsked;   // paths in the web servers' log, in order
        std::string out;                      // why no package came
    } cases[] = {
        // Upper case is HTTPS all the same: its redirect to plain HTTP is refused.
        {"HttpsUpperCase", "HTTPS://127.0.0.1/Program.bin", "http://127.0.0.1/plain/Program.bin",
         {"/Program.bin"}, "Fail to call curl_easy_perform, err:1\n"},
        {"HttpToFtp", kUrl, "ftp://loader:secret@127.0.0.1/Program.bin", {"/Program.bin"},
         "Fail to call curl_easy_perform, err:1\n"},
        {"Ftp", "ftp://loader:secret@127.0.0.1/Program.bin", "", {}, "invalid url"},
        // A gopher selector can carry a whole HTTP request to the web server.
        {"Gopher", "gopher://127.0.0.1:80/_GET%20/Program.bin%20HTTP/1.0%0D%0A%0D%0A", "", {}, "invalid url"},
        {"Dict", "dict://127.0.0.1:80/d:Program.bin", "", {}, "invalid url"},
        {"Tftp", "tftp://127.0.0.1/Program.bin", "", {}, "invalid url"},
        // Cut to its first 255 characters it would name another package.
        {"Over255", "http://127.0.0.1/" + longDir + "/Program.bin.sig", "", {}, "invalid url"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("HttpDownload.OnlyTheUrlGiven.") + c.name);
        std::string package = PrepareDevice(sb);
        // Every server could hand out the package: only the checks keep it out.
        for (const std::string &dir : {std::string("/plain"), "/" + longDir}) {
            sb.MakeDir(kWebDir + dir);
            sb.WriteFile(kWebDir + dir + "/Program.bin", package);
        }
        ASSERT_TRUE(MakeCertificate(sb));
        sb.WriteFile("/etc/ssl/certs/ca-certificates.crt", sb.ReadFile("/srv/tls/cert.pem"));
        HttpOptions options;
        if (!c.redirect.empty()) {
            options.files["/Program.bin"].redirect = c.redirect;
        }
        StartHttp(sb, kWebDir, options);
        options.port = 443;
        options.certFile = "/srv/tls/cert.pem";
        options.keyFile = "/srv/tls/key.pem";
        StartHttp(sb, kWebDir, options);
        StartFtp(sb, kWebDir, "loader", "secret", 21, kFtpLog);
        StartTftp(sb, kWebDir);

        RunResult r = sb.Run({Sandbox::kUpdate, "-skyfile", c.url, "all", "-c"});
        EXPECT_NE(0, r.status) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << c.out << " in\n" << r.out;
        EXPECT_TRUE(Has(r.out, "download version failed.")) << r.out;
        EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
        std::vector<std::string> asked;
        for (const HttpRequest &request : HttpRequests(sb)) {
            asked.push_back(request.path);
        }
        EXPECT_EQ(c.httpAsked, asked);
        EXPECT_FALSE(Has(sb.ReadFile(kFtpLog), "session opened")) << sb.ReadFile(kFtpLog);
    }
}

// A libcurl that does not know an option the download's safety rests on (the
// protocol names before 7.85, say): the download is refused, not run without it.
TEST(HttpDownload, RefusedSafetyOptionMeansNoDownload)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *unknown;  // option numbers the older libcurl refuses
        const char *out;
    } cases[] = {
        {"None", "", ""},
        {"Protocols", "10318", "Fail to set curl option protocols, err:48\n"},
        {"RedirectProtocols", "10319", "Fail to set curl option protocols, err:48\n"},
        {"WriteData", "10001", "Fail to set curl option CURLOPT_WRITEDATA, err:48\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("HttpDownload.RefusedOption.") + c.name);
        std::string package = PrepareDevice(sb);
        StartHttp(sb, kWebDir);

        RunResult r = sb.Shell(std::string("LD_PRELOAD=\"$LD_PRELOAD ") + SANDBOX_OLD_LIBCURL_PATH +
                               "\" SANDBOX_CURL_UNKNOWN_OPTIONS=" + c.unknown + " exec " + Sandbox::kUpdate +
                               " -skyfile " + kUrl + " all -c");
        if (*c.out == '\0') {
            EXPECT_EQ(0, r.status) << r.out << r.err;
            EXPECT_TRUE(package == sb.ReadFile("/tmp/Program.bin")) << "package differs";
            EXPECT_EQ(1u, HttpRequests(sb).size());
            continue;
        }
        EXPECT_TRUE(r.status == 4 || r.status == 255) << r.status << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << c.out << " in\n" << r.out;
        EXPECT_TRUE(HttpRequests(sb).empty());
        EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
        EXPECT_FALSE(sb.Exists("/tmp/download_stat.log"));
    }
}

// The reason of a failed download is reported before the failure is
// published: a check run ends as soon as the watch loop sees it, here while
// the download's clean-up is still removing its files.
TEST(HttpDownload, FailureReasonIsReportedBeforeTheRunEnds)
{
    SANDBOX_REQUIRED();
    const struct {
        const char *name;
        std::string env;  // before the run
        std::string url;
        const char *reason;
    } cases[] = {
        {"RefusedOption",
         std::string("LD_PRELOAD=\"$LD_PRELOAD ") + SANDBOX_OLD_LIBCURL_PATH + "\" SANDBOX_CURL_UNKNOWN_OPTIONS=10318",
         kUrl, "Fail to set curl option protocols, err:48\n"},
        {"ErrorAnswer", "", "http://127.0.0.1/missing/Program.bin", "Fail to call curl_easy_perform, err:404\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("HttpDownload.FailureReason.") + c.name);
        PrepareDevice(sb);
        StartHttp(sb, kWebDir);
        sb.WriteFile("/run/slow/rm", "#!/bin/sh\n"
                                     "case \"$*\" in *download_stat.log*) SANDBOX_TIME_SCALE=1 sleep 1;; esac\n"
                                     "exec /bin/rm \"$@\"\n");
        RunResult r = sb.Shell("chmod +x /run/slow/rm && PATH=/run/slow:$PATH " + c.env + " exec " +
                               Sandbox::kUpdate + " -skyfile " + c.url + " all -c");
        EXPECT_NE(0, r.status);
        EXPECT_TRUE(Has(r.out, c.reason)) << r.out << r.err;
        EXPECT_TRUE(Has(sb.ReadFile("/var/log/update.log"), c.reason));
    }
}
