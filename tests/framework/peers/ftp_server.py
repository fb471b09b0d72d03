"""A local FTP peer for the tests.

usage: ftp_server.py ROOT USER PASSWORD COMMAND_LOG [LIFETIME_SECONDS [list-only]]

Listens on 127.0.0.1 on a free port and prints that port on the first line of its output.
Every command line it receives is appended to COMMAND_LOG (the password masked), so a test can
see exactly what was sent. It exits when its standard input closes (the test ended or died) or
when the lifetime runs out, whichever comes first. With "list-only" it knows no MLSD or MLST,
as older cameras and card readers.
"""
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password, command_log = sys.argv[1:5]
    lifetime = float(sys.argv[5]) if len(sys.argv) > 5 else 120.0
    list_only = len(sys.argv) > 6 and sys.argv[6] == "list-only"

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ****" if cmd == "PASS" else line
            with open(command_log, "a", encoding="utf-8", errors="surrogateescape") as log:
                log.write(shown + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    if list_only:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                              if k not in ("MLSD", "MLST")}
    Handler.banner = "tamor test peer"
    Handler.auth_failed_timeout = 0.1
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)

    def stop_on_eof():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=stop_on_eof, daemon=True).start()
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    server.serve_forever(timeout=0.2, handle_exit=False)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.ERROR)
    main()
