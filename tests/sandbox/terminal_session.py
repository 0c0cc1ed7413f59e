#!/usr/bin/python3
"""Runs a command as the foreground job of a terminal session, as a console or
remote login runs it, and acts on that terminal at one moment of the run.

    terminal_session.py --when held|TEXT [--raw] --do hangup|intr -- COMMAND ARGS...

A session leader (the login shell's place) owns the pseudo-terminal as its
controlling terminal; COMMAND runs in a process group of its own, the
terminal's foreground group, with the terminal as standard input, output and
error. This process is the terminal's far end (the console or the remote
side): it reads everything the session writes and prints it on its own
standard output.

--when held: once the NAND writer stand-in is held (see standins/README.md);
the hold is released after the action. --when TEXT: once the output shows
TEXT; with --raw, once the terminal also left canonical mode (a question
that has flushed the keys typed before it).
--do hangup: the far end goes away (the master is closed): the kernel hangs
the terminal up, the session leader dies of SIGHUP and the kernel sends
SIGHUP to the foreground group. --do intr: ^C is typed; with the terminal's
signal keys on, the line discipline sends SIGINT to the foreground group (and
echoes "^C", which is awaited, so the signal was sent before the hold ends).

Exit status: COMMAND's, or 128+N when signal N ended it. Processes orphaned
by the session leader's end are reaped here (a subreaper), so COMMAND's end is
seen whatever happens to its session.
"""
import ctypes
import fcntl
import os
import select
import signal
import sys
import termios
import time

TOOLS = os.environ.get("SANDBOX_TOOLS_DIR") or "/var/sandbox-tools"
HOLD = TOOLS + "/nandwrite.hold"
HELD = TOOLS + "/nandwrite.held"
PR_SET_CHILD_SUBREAPER = 36
LIMIT = 90  # real seconds for any wait


def nap(seconds):
    # select() waits in real time; the sandbox's time scale shortens sleeps.
    select.select([], [], [], seconds)


def status_of(st):
    return os.WEXITSTATUS(st) if os.WIFEXITED(st) else 128 + os.WTERMSIG(st)


def start_session(argv, master, slave, report):
    leader = os.fork()
    if leader != 0:
        return leader
    # Only the far end holds the master: its close is the hang-up.
    os.close(master)
    # The session leader: signals as a login shell has them by default.
    for s in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE):
        signal.signal(s, signal.SIG_DFL)
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(slave, os.getpid())
        # Python ignores SIGPIPE and SIGXFSZ; a job starts with every default.
        for s in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(s, signal.SIG_DFL)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.closerange(3, 256)
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    try:
        os.setpgid(job, job)
    except OSError:
        pass  # the job did it first, or is gone already
    os.write(report, b"%d\n" % job)
    os.close(report)
    _, st = os.waitpid(job, 0)
    os._exit(status_of(st))


def main():
    args = sys.argv[1:]
    when = do = None
    raw = False
    while args and args[0] != "--":
        if args[0] == "--raw":
            raw = True
            args = args[1:]
            continue
        if args[0] == "--when":
            when = args[1]
        elif args[0] == "--do":
            do = args[1]
        else:
            sys.exit("terminal_session: unknown option " + args[0])
        args = args[2:]
    argv = args[1:]
    if when is None or do not in ("hangup", "intr") or not argv:
        sys.exit(__doc__)

    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    master, slave = os.openpty()
    rd, wr = os.pipe()
    leader = start_session(argv, master, slave, wr)
    os.close(slave)
    os.close(wr)
    job = int(os.read(rd, 64).decode() or "0")
    os.close(rd)

    out = sys.stdout.buffer
    seen = b""
    acted = False
    deadline = time.monotonic() + LIMIT
    statuses = {}

    def drain(timeout):
        nonlocal seen, master
        if master < 0:
            nap(timeout)
            return
        r, _, _ = select.select([master], [], [], timeout)
        if r:
            try:
                data = os.read(master, 4096)
            except OSError:
                # No process holds the terminal any more.
                os.close(master)
                master = -1
                return
            out.write(data)
            out.flush()
            seen += data

    def note(pid, st):
        statuses[pid] = st
        # The job, reaped by its session leader, reports through it.
        if pid == leader and job not in statuses and os.WIFEXITED(st):
            statuses[job] = st

    def ready():
        if when == "held":
            return os.path.exists(HELD)
        return when.encode() in seen and not (raw and termios.tcgetattr(master)[3] & termios.ICANON)

    while job not in statuses:
        if not acted and master >= 0 and ready():
            acted = True
            if do == "hangup":
                os.close(master)
                master = -1
                # The leader's death sends SIGHUP to the foreground group:
                # once it is reaped, the job has been sent its SIGHUP.
                while leader not in statuses and time.monotonic() < deadline:
                    pid, st = os.waitpid(leader, os.WNOHANG)
                    if pid == leader:
                        note(pid, st)
                    else:
                        nap(0.01)
            else:
                mark = len(seen)
                # The mode the key is typed in decides whether it is a signal:
                # read before the write, as the job may leave raw mode at once.
                lflag = termios.tcgetattr(master)[3]
                os.write(master, b"\x03")
                while (lflag & termios.ISIG and lflag & termios.ECHO and b"^C" not in seen[mark:]
                       and time.monotonic() < deadline):
                    drain(0.05)
            if when == "held":
                os.unlink(HOLD)
        drain(0.02)
        while True:
            try:
                pid, st = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                pid = 0
            if pid == 0:
                break
            note(pid, st)
        if job not in statuses and time.monotonic() > deadline:
            sys.stderr.write("terminal_session: the job did not end in time\n")
            os.killpg(job, signal.SIGKILL)
            sys.exit(124)
    if not acted:
        sys.stderr.write("terminal_session: the moment to act never came\n")
    sys.exit(status_of(statuses[job]))


if __name__ == "__main__":
    main()
