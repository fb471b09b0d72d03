"""A local HTTP peer for the tests.

usage: http_server.py [LIFETIME_SECONDS]

Listens on 127.0.0.1 on a free port and prints that port on the first line of its output.
Exits when its standard input closes or the lifetime runs out.

  /hello           200, "hello, world"
  /echo            200, the Cookie and User-Agent headers it received
  /redirect        302 to /echo, setting the cookie session=abc
  /redirect/N      302 to /redirect/N-1 (N >= 1), /redirect/0 is /hello
  /to-file         302 to file:///etc/hostname
  /missing         404, "not here"
  /slow            200 after SLOW seconds (3)

The application's update check:
  /v/MAJOR/MINOR/BUILD/download/TAMOR_update.xml   200, a description of that version
                                                   ("-" stands for an empty value)
  /big/download/TAMOR_update.xml                   200, a description padded to 1 MiB
  /silent/download/TAMOR_update.xml                never answers
  /count                                           200, how many other requests came so far
"""
import http.server
import os
import sys
import threading
import time

SLOW = 3.0
UPDATE_FILE = ["download", "TAMOR_update.xml"]

requests = 0
lock = threading.Lock()


def description(major, minor, build, padding=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<update>\n'
            '  <major>%s</major>\n  <minor>%s</minor>\n  <build>%s</build>\n'
            '  <new_in_this_version>Faster thumbnails</new_in_this_version>\n'
            '  <date_format>DD/MM/YYYY</date_format>\n  <date>01/12/2026</date>\n'
            '%s</update>\n' % (major, minor, build, padding))


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body, headers=()):
        data = body.encode("utf-8")
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        global requests
        path = self.path
        if path == "/count":
            with lock:
                self.reply(200, str(requests))
            return
        with lock:
            requests += 1
        parts = path.strip("/").split("/")
        if len(parts) == 6 and parts[0] == "v" and parts[4:] == UPDATE_FILE:
            values = ["" if p == "-" else p for p in parts[1:4]]
            self.reply(200, description(*values))
        elif parts == ["big"] + UPDATE_FILE:
            self.reply(200, description("02", "00", "00", "<!--" + "x" * (1 << 20) + "-->\n"))
        elif parts == ["silent"] + UPDATE_FILE:
            time.sleep(3600)
        elif path == "/hello":
            self.reply(200, "hello, world")
        elif path == "/echo":
            self.reply(200, "cookie=%s\nagent=%s\n" % (self.headers.get("Cookie", ""),
                                                     self.headers.get("User-Agent", "")))
        elif path == "/redirect":
            self.reply(302, "", [("Location", "/echo"), ("Set-Cookie", "session=abc; Path=/")])
        elif path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            target = "/hello" if n <= 0 else "/redirect/%d" % (n - 1)
            self.reply(302, "", [("Location", target)])
        elif path == "/to-file":
            self.reply(302, "", [("Location", "file:///etc/hostname")])
        elif path == "/slow":
            time.sleep(SLOW)
            try:
                self.reply(200, "late")
            except OSError:
                pass
        else:
            self.reply(404, "not here")

    def log_message(self, *args):
        pass


def main():
    lifetime = float(sys.argv[1]) if len(sys.argv) > 1 else 120.0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def stop_on_eof():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=stop_on_eof, daemon=True).start()
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
