#include "run_signals.h"

#include <csignal>

namespace {

void Ignore(int lSignal)
{
    struct sigaction stAction {};
    stAction.sa_handler = SIG_IGN;
    sigemptyset(&stAction.sa_mask);
    (void)sigaction(lSignal, &stAction, nullptr);
}

}  // namespace

void UPDATE_IgnoreHangup()
{
    Ignore(SIGHUP);
    Ignore(SIGPIPE);
}

void UPDATE_IgnoreInterrupt()
{
    Ignore(SIGINT);
    Ignore(SIGQUIT);
}
