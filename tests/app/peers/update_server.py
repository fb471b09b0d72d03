"""A local update server for the tests.

usage: update_server.py [LIFETIME_SECONDS]

Listens on 127.0.0.1 on a free port and prints that port on the first line of its output.
Exits when its standard input closes or the lifetime runs out.

  /v/MAJOR/MINOR/BUILD/download/TAMOR_update.xml   200, a description of that version
                                                   ("-" stands for an empty value)
  /big/download/TAMOR_update.xml                   200, a description padded to 1 MiB
  /silent/download/TAMOR_update.xml                never answers
  /count                                           200, how many other requests came so far
  anything else                                    404
"""
import http.server
import os
import sys
import threading
import time

requests = 0
lock = threading.Lock()


def description(major, minor, build, padding=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<update>\n'
            '  <major>%s</major>\n  <minor>%s</minor>\n  <build>%s</build>\n'
            '  <new_in_this_version>Faster thumbnails</new_in_this_version>\n'
            '  <date_format>DD/MM/YYYY</date_format>\n  <date>01/12/2026</date>\n'
            '%s</update>\n' % (major, minor, build, padding))


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        global requests
        if self.path == "/count":
            with lock:
                self.reply(200, str(requests))
            return
        with lock:
            requests += 1
        parts = self.path.strip("/").split("/")
        tail = ["download", "TAMOR_update.xml"]
        if len(parts) == 6 and parts[0] == "v" and parts[4:] == tail:
            values = ["" if p == "-" else p for p in parts[1:4]]
            self.reply(200, description(*values))
        elif parts == ["big"] + tail:
            self.reply(200, description("02", "00", "00", "<!--" + "x" * (1 << 20) + "-->\n"))
        elif parts == ["silent"] + tail:
            time.sleep(3600)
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
