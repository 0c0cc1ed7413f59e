// The download's byte counts and protocol limits. The limits are tried on
// real libcurl handles whose connections never leave this process: where a
// row wants an answer, the first connection goes to a Unix socket of the test
// whose thread answers with a redirect; every other one is refused, which
// libcurl reports as CURLE_COULDNT_CONNECT. So a row shows whether libcurl
// would have gone on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "http_download.h"
#include "temp_dir.h"

TEST(HttpByteCount, KeepsCountsBelow2GiBAndRefusesTheRest)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double dBytes;
        int lRet;
        int32_t lCount;
    } cases[] = {
        {0, 0, 0},
        {-1, 0, 0},  // no length announced
        {-kInf, 0, 0},
        {10240.9, 0, 10240},
        {2147483647.0, 0, 2147483647},
        {2147483647.99, 0, 2147483647},
        {2147483648.0, -1, 0},
        {4294967296.0, -1, 0},
        {4294967297.0, -1, 0},
        {1e300, -1, 0},
        {kInf, -1, 0},
        {std::nan(""), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dBytes);
        int32_t lCount = 12345;
        EXPECT_EQ(c.lRet, UPDATE_HttpByteCount(c.dBytes, &lCount));
        EXPECT_EQ(c.lCount, lCount);
    }
}

namespace {

// One download on a handle whose first connection, when location is set,
// is answered "302 Found" with that Location; later connections are refused.
struct Peer {
    std::string location;
    int lConnections = 0;
};

curl_socket_t OpenSocket(void *pvPeer, curlsocktype, struct curl_sockaddr *pstAddress)
{
    auto *pstPeer = static_cast<Peer *>(pvPeer);
    if (pstPeer->lConnections++ > 0 || pstPeer->location.empty()) {
        return CURL_SOCKET_BAD;
    }
    return socket(pstAddress->family, pstAddress->socktype, pstAddress->protocol);
}

// Answers one request on the listening socket, if one comes.
void AnswerOnce(int lListen, const std::string &location)
{
    pollfd stPoll = {lListen, POLLIN, 0};
    int fd = poll(&stPoll, 1, 30000) == 1 ? accept(lListen, nullptr, nullptr) : -1;
    if (fd < 0) {
        return;
    }
    std::string request;
    char buf[512];
    ssize_t n;
    while (request.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof(buf))) > 0) {
        request.append(buf, static_cast<size_t>(n));
    }
    // Closed after the answer, so a redirect needs a connection of its own.
    std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + location +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
}

using LimitFn = int (*)(CURL *, bool);

// The result of one download of url with the limits of fn (none when null).
int Download(LimitFn fn, bool bRedirHttpsOnly, const std::string &url, const std::string &location)
{
    TempDir dir;
    Peer stPeer;
    stPeer.location = location;
    std::thread answer;
    int lListen = -1;
    CURL *pstCurl = curl_easy_init();
    EXPECT_NE(nullptr, pstCurl);
    if (!location.empty()) {
        sockaddr_un stAddr = {};
        stAddr.sun_family = AF_UNIX;
        std::string path = dir.File("http.sock");
        EXPECT_LT(path.size(), sizeof(stAddr.sun_path));
        strncpy(stAddr.sun_path, path.c_str(), sizeof(stAddr.sun_path) - 1);
        lListen = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(0, bind(lListen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        EXPECT_EQ(0, listen(lListen, 1));
        answer = std::thread(AnswerOnce, lListen, location);
        curl_easy_setopt(pstCurl, CURLOPT_UNIX_SOCKET_PATH, path.c_str());
    }
    if (fn != nullptr) {
        EXPECT_EQ(0, fn(pstCurl, bRedirHttpsOnly));
    }
    curl_easy_setopt(pstCurl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(pstCurl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(pstCurl, CURLOPT_OPENSOCKETDATA, &stPeer);
    int lRet = static_cast<int>(curl_easy_perform(pstCurl));
    curl_easy_cleanup(pstCurl);
    if (answer.joinable()) {
        answer.join();
    }
    if (lListen >= 0) {
        close(lListen);
    }
    return lRet;
}

}  // namespace

TEST(HttpLimitProtocols, OnlyHttpAndHttpsAndRedirectsAsAsked)
{
    constexpr int kRefused = CURLE_UNSUPPORTED_PROTOCOL;
    constexpr int kWentOn = CURLE_COULDNT_CONNECT;
    const std::string kHttp = "http://127.0.0.1/Program.bin";
    struct Case {
        std::string url;
        bool bRedirHttpsOnly;
        std::string location;  // the first answer's redirect; empty: none
        int lRet;
    } cases[] = {
        {kHttp, false, "", kWentOn},
        {"HTTP://127.0.0.1/Program.bin", false, "", kWentOn},
        {"https://127.0.0.1/Program.bin", true, "", kWentOn},
        {"HTTPS://127.0.0.1/Program.bin", true, "", kWentOn},
        {"ftp://127.0.0.1/Program.bin", false, "", kRefused},
        {"FTP://127.0.0.1/Program.bin", false, "", kRefused},
        {"gopher://127.0.0.1/_GET", false, "", kRefused},
        {"dict://127.0.0.1/d:x", false, "", kRefused},
        {"tftp://127.0.0.1/Program.bin", false, "", kRefused},
        {"file:///dev/null", false, "", kRefused},
        {kHttp, false, "http://127.0.0.1/other", kWentOn},
        {kHttp, false, "https://127.0.0.1/other", kWentOn},
        {kHttp, false, "ftp://127.0.0.1/Program.bin", kRefused},
        {kHttp, false, "gopher://127.0.0.1/_GET", kRefused},
        {kHttp, true, "https://127.0.0.1/other", kWentOn},
        {kHttp, true, "http://127.0.0.1/other", kRefused},
        {kHttp, true, "HTTP://127.0.0.1/other", kRefused},
        {kHttp, true, "ftp://127.0.0.1/Program.bin", kRefused},
    };
    struct Form {
        const char *name;
        LimitFn fn;
    } forms[] = {
        {"built", UPDATE_HttpLimitProtocols},
        {"masks", UPDATE_HttpLimitProtocolMasks},
#if LIBCURL_VERSION_NUM >= 0x075500
        {"names", UPDATE_HttpLimitProtocolNames},
#endif
    };
    for (const Form &form : forms) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(form.name) + " " + c.url + (c.bRedirHttpsOnly ? " https only -> " : " -> ") +
                         c.location);
            EXPECT_EQ(c.lRet, Download(form.fn, c.bRedirHttpsOnly, c.url, c.location));
        }
    }
    // Unlimited, libcurl goes on where the limits refuse.
    EXPECT_EQ(kWentOn, Download(nullptr, false, "ftp://127.0.0.1/Program.bin", ""));
    EXPECT_EQ(kWentOn, Download(nullptr, false, kHttp, "ftp://127.0.0.1/Program.bin"));
}
