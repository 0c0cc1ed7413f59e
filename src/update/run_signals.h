// What a run does with the signals of its terminal. Nothing is handled: the
// signals are ignored, which children inherit, so the shells, the applets and
// the NAND writer a run starts keep going with it.
#pragma once

// For the whole run: a terminal that hangs up (SIGHUP) or an output whose
// reader went away (SIGPIPE) never ends it; a console line that cannot be
// written is dropped, the log still gets it.
void UPDATE_IgnoreHangup();

// From the first erase or write of a flash partition until the run ends:
// a Ctrl-C (SIGINT) or Ctrl-\ (SIGQUIT) typed on the terminal cannot cut a
// write. Before that point they end the run with nothing written.
void UPDATE_IgnoreInterrupt();
