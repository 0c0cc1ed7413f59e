// Test time: every relative sleep is shortened by SANDBOX_TIME_SCALE, so the
// device's one-second polls and reboot pauses pass quickly. sync() is a no-op:
// flushing the host's disks would only blur the scaled timings.
#include "platform.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

using namespace sbx;

namespace {

double Scale()
{
    static double scale = [] {
        const char *s = getenv("SANDBOX_TIME_SCALE");
        double v = s ? strtod(s, nullptr) : 1.0;
        return v > 0 && std::isfinite(v) ? v : 1.0;
    }();
    return scale;
}

double Seconds(const timespec &t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

timespec FromSeconds(double s)
{
    if (s < 0) {
        s = 0;
    }
    timespec t;
    t.tv_sec = time_t(s);
    t.tv_nsec = long((s - double(t.tv_sec)) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Real sleep of a test-time interval; rem (test time) is filled when interrupted.
int ScaledSleep(clockid_t clk, const timespec *req, timespec *rem)
{
    if (req == nullptr || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L || req->tv_sec < 0) {
        return EINVAL;
    }
    timespec real = FromSeconds(Seconds(*req) * Scale());
    timespec left{};
    int rc = R().clock_nanosleep(clk, 0, &real, &left);
    if (rc == EINTR && rem != nullptr) {
        *rem = FromSeconds(Seconds(left) / Scale());
    }
    return rc;
}

} // namespace

extern "C" {

int nanosleep(const timespec *req, timespec *rem)
{
    int rc = ScaledSleep(CLOCK_REALTIME, req, rem);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int clock_nanosleep(clockid_t clk, int flags, const timespec *req, timespec *rem)
{
    if (!(flags & TIMER_ABSTIME)) {
        return ScaledSleep(clk, req, rem);
    }
    if (req == nullptr) {
        return EINVAL;
    }
    timespec now;
    if (clock_gettime(clk, &now) != 0) {
        return errno;
    }
    double left = Seconds(*req) - Seconds(now);
    if (left <= 0) {
        return 0;
    }
    timespec until = FromSeconds(Seconds(now) + left * Scale());
    return R().clock_nanosleep(clk, TIMER_ABSTIME, &until, nullptr);
}

unsigned sleep(unsigned seconds)
{
    timespec req{time_t(seconds), 0}, rem{};
    if (ScaledSleep(CLOCK_REALTIME, &req, &rem) == EINTR) {
        return unsigned(rem.tv_sec) + (rem.tv_nsec > 0 ? 1 : 0);
    }
    return 0;
}

int usleep(useconds_t usec)
{
    timespec req{time_t(usec / 1000000), long(usec % 1000000) * 1000};
    int rc = ScaledSleep(CLOCK_REALTIME, &req, nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

void sync() {}

} // extern "C"
