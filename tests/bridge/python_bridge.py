#!/usr/bin/env python3
"""A stand-in bridge on Python's http.server, for the client tests.

Listens on a free port of 127.0.0.1, prints "port <n>" once it is listening, and appends one
line per request ("<method> <path>") and per finished stall to the log file it is given. The
path picks the answer: its framing, its HTTP version and whether it stalls.
"""
import http.server
import select
import socketserver
import sys

SEARCH = b'{ "results": [ { "asset_id": 7, "filename": "Kick.wav" } ], "total": 1 }'
AUDIO_BYTES = 3 * 1024 * 1024


def pattern(start, count):
    """The test's audio pattern: byte i is (i * 31 + (i >> 12)) & 0xff."""
    return bytes(((i * 31 + (i >> 12)) & 0xFF) for i in range(start, start + count))


AUDIO = pattern(0, AUDIO_BYTES)


class Bridge(http.server.BaseHTTPRequestHandler):
    log_path = None

    def log_message(self, *args):
        pass

    def note(self, line):
        with open(self.log_path, "a") as log:
            log.write(line + "\n")

    def wait_for_hang_up(self):
        """Blocks until the client hangs up; gives up after 30 s."""
        readable, _, _ = select.select([self.connection], [], [], 30)
        hung_up = bool(readable) and self.connection.recv(1) == b""
        self.note("stall ended by " + ("hang-up" if hung_up else "giving up"))

    def answer(self, status, body, version="HTTP/1.1", headers=(), length=True):
        self.protocol_version = version
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.note("POST " + self.path)
        self.rfile.read(int(self.headers.get("Content-Length", "0")))

        if self.path == "/api/length":
            self.answer(200, SEARCH)
        elif self.path == "/api/http10":
            # HTTP/1.0 without a length: the body ends when the server closes.
            self.answer(200, SEARCH, version="HTTP/1.0", length=False)
        elif self.path == "/api/chunked":
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("transfer-encoding", "chunked")
            self.end_headers()
            for i in range(0, len(SEARCH), 9):
                piece = SEARCH[i:i + 9]
                self.wfile.write(b"%x;piece=%d\r\n%s\r\n" % (len(piece), i, piece))
            self.wfile.write(b"0\r\nX-Checksum: none\r\n\r\n")
        elif self.path == "/api/missing":
            self.answer(404, b'{ "error": "Asset 7 is not in this library" }')
        elif self.path == "/api/html-error":
            self.send_error(500)
        elif self.path == "/api/redirect":
            self.answer(302, b"", headers=[("Location", "/api/length")])
        elif self.path == "/api/stall":
            self.answer(200, b"", headers=[("Content-Length", str(len(SEARCH)))], length=False)
            self.wfile.write(SEARCH[:20])
            self.wfile.flush()
            self.wait_for_hang_up()
        else:
            self.answer(404, b"{}")

    def do_GET(self):
        self.note("GET " + self.path)
        kind = self.path[len("/audio/"):][:1]

        if kind == "0":
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Content-Type", "audio/wav")
            self.send_header("Content-Length", str(AUDIO_BYTES))
            self.end_headers()
            self.wfile.write(AUDIO)
        elif kind == "1":
            # HTTP/1.0 without a length: the client cannot check it, so refuses it.
            self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.send_header("Content-Type", "audio/wav")
            self.end_headers()
            self.wfile.write(AUDIO[:1000])
        elif kind == "2":
            self.answer(301, b"", headers=[("Location", "/audio/" + "0" * 32)])
        elif kind == "3":
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Content-Type", "audio/wav")
            self.send_header("Content-Length", str(AUDIO_BYTES))
            self.end_headers()
            self.wfile.write(AUDIO[:100000])
            self.wfile.flush()
            self.wait_for_hang_up()
        else:
            self.answer(410, b'{ "error": "expired" }')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    Bridge.log_path = sys.argv[1]
    server = Server(("127.0.0.1", 0), Bridge)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
