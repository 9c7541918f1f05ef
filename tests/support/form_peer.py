"""HTTP form endpoint for tests: records every request and hands out a session cookie.

Prints "READY <port>" once it listens on the loopback port. Each request is
appended to <out>/requests.jsonl as one JSON line with its method, path,
headers and body. A request without a Cookie header gets "Set-Cookie: <cookie>";
every request is answered 200 with the text of --reply (with --truncate the
reply announces 100 bytes more than it sends and the connection closes).
"""
import argparse
import json
import os
from http.server import BaseHTTPRequestHandler, HTTPServer


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--out", required=True)
    p.add_argument("--cookie", default="session=peer-session-1")
    p.add_argument("--reply", default="ok")
    p.add_argument("--truncate", action="store_true",
                   help="announce a longer body than is sent, then close")
    return p.parse_args()


def make_handler(args):
    log_path = os.path.join(args.out, "requests.jsonl")

    class Handler(BaseHTTPRequestHandler):
        def handle_request(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            record = {
                "method": self.command,
                "path": self.path,
                "headers": {name.lower(): value for name, value in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }
            with open(log_path, "a") as f:
                f.write(json.dumps(record) + "\n")
            reply = args.reply.encode()
            self.send_response(200)
            if "Cookie" not in self.headers:
                self.send_header("Set-Cookie", args.cookie + "; Path=/")
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(reply) + (100 if args.truncate else 0)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = handle_request
        do_POST = handle_request

        def log_message(self, *unused):
            pass

    return Handler


if __name__ == "__main__":
    args = parse_args()
    server = HTTPServer((args.host, args.port), make_handler(args))
    print("READY", server.server_address[1], flush=True)
    server.serve_forever()
