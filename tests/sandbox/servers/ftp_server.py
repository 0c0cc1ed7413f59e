#!/usr/bin/python3
"""FTP server for the sandbox: one user with a password, serving DIR.

    ftp_server.py DIR USER PASSWORD [PORT [LOGFILE]]

Listens on 127.0.0.1:PORT (21 by default). Returns once the port listens and
keeps serving in a child process (a --service command of the sandbox).
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

import service


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.stderr.write(__doc__)
        return 2
    root, user, password = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 21
    logfile = sys.argv[5] if len(sys.argv) > 5 else os.devnull

    logging.basicConfig(filename=logfile, level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "sandbox ftp ready"
    # A wrong login is answered at once, so retries of a failing fetch stay quick.
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", port), handler)

    service.detach()
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
