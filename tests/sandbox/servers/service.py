"""Shared start-up of the sandbox's servers."""
import os


def detach():
    """Returns in a background child; the parent exits 0 at once.

    Called once the server's socket listens, so the sandbox's service step
    ends exactly when the server is ready.
    """
    if os.fork():
        os._exit(0)
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
