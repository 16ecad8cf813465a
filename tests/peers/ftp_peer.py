#!/usr/bin/python3
"""An FTP server for tests (Debian's python3-pyftpdlib) on 127.0.0.1, serving one folder.

Options:
  --port      the control port
  --dir       the folder the user logs into (read and write)
  --user/--password   the only login it accepts
  --drop      close the control connection as soon as a file transfer is asked for
Prints "ready" once it listens; ends on SIGTERM.
"""
import argparse
import logging
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class DroppingHandler(FTPHandler):
    def ftp_STOR(self, file, mode="w"):
        self.close()

    def ftp_RETR(self, file):
        self.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--drop", action="store_true")
    a = p.parse_args()
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.dir, perm="elradfmw")
    handler = DroppingHandler if a.drop else FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", a.port), handler)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    print("ready", flush=True)
    try:
        server.serve_forever(timeout=0.2)
    except Exception:
        pass


if __name__ == "__main__":
    main()
