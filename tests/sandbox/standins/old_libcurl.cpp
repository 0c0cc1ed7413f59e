// An older libcurl, as far as the options go: preloaded into a run, it answers
// CURLE_UNKNOWN_OPTION, as a libcurl that does not know them does, for the
// option numbers listed in SANDBOX_CURL_UNKNOWN_OPTIONS (comma-separated, e.g.
// "10318,10319" for the protocol names of libcurl 7.85 on). Every other
// option goes on to the real libcurl.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Unknown(int lOption)
{
    const char *pszList = getenv("SANDBOX_CURL_UNKNOWN_OPTIONS");
    for (const char *p = pszList; p != nullptr && *p != '\0';) {
        char *pszEnd = nullptr;
        long lListed = strtol(p, &pszEnd, 10);
        if (pszEnd == p) {
            break;
        }
        if (lListed == lOption) {
            return true;
        }
        p = *pszEnd == ',' ? pszEnd + 1 : pszEnd;
    }
    return false;
}

}  // namespace

#undef curl_easy_setopt
extern "C" CURLcode curl_easy_setopt(CURL *pstCurl, CURLoption enOption, ...)
{
    using SetOpt = CURLcode (*)(CURL *, CURLoption, ...);
    static auto s_pfnReal = reinterpret_cast<SetOpt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    if (Unknown(static_cast<int>(enOption))) {
        return CURLE_UNKNOWN_OPTION;
    }
    va_list args;
    // libcurl's own entry takes its arguments after this enum the same way;
    // CURLoption promotes to int, which clang reports all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, enOption);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CURLcode enRet;
    // One argument, of the type the option's number range gives.
    if (enOption < CURLOPTTYPE_OBJECTPOINT) {
        enRet = s_pfnReal(pstCurl, enOption, va_arg(args, long));
    } else if (enOption >= CURLOPTTYPE_OFF_T && enOption < CURLOPTTYPE_BLOB) {
        enRet = s_pfnReal(pstCurl, enOption, va_arg(args, curl_off_t));
    } else {
        enRet = s_pfnReal(pstCurl, enOption, va_arg(args, void *));
    }
    va_end(args);
    return enRet;
}
