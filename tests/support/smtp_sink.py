"""SMTP sink for tests: accepts mail on a loopback port and writes what arrived.

Run with /usr/bin/python3 (the interpreter that owns python3-aiosmtpd). Prints
"READY <port>" once it listens. For every connection it appends a line to
<out>/connections.txt; for every message it writes <out>/NNNN.eml (the message
as received), one <out>/NNNN-part-K.bin per leaf MIME part (decoded) and, last,
<out>/NNNN.json describing the message, so a reader that sees the JSON file
sees everything.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--out", required=True)
    p.add_argument("--security", choices=["plain", "starttls", "implicit"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    return p.parse_args()


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.out, "%04d" % self.count)
        raw = envelope.original_content or envelope.content
        write_atomically(stem + ".eml", raw)
        message = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in message.walk():
            if part.is_multipart():
                continue
            data_file = "%s-part-%d.bin" % (stem, len(parts))
            write_atomically(data_file, part.get_payload(decode=True) or b"")
            parts.append({
                "content_type": part.get_content_type(),
                "filename": part.get_filename() or "",
                "data_file": data_file,
            })
        login = session.auth_data if session.authenticated else ""
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": [[name, str(value)] for name, value in message.items()],
            "raw_file": stem + ".eml",
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "login": login or "",
            "parts": parts,
        }
        write_atomically(stem + ".json", json.dumps(summary).encode())
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == user and auth_data.password.decode() == password)
        # handled=False lets the server answer a refused login with 535 itself.
        return AuthResult(success=ok, handled=False, auth_data=user if ok else None)
    return authenticate


async def serve(args):
    tls = None
    if args.security != "plain":
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)
    recorder = Recorder(args.out)
    connections = os.path.join(args.out, "connections.txt")
    loop = asyncio.get_running_loop()

    def make_session():
        with open(connections, "a") as f:
            f.write("connection\n")
        return SMTP(
            recorder,
            hostname="sink.test",
            tls_context=tls if args.security == "starttls" else None,
            require_starttls=args.security == "starttls",
            auth_required=bool(args.user),
            # On implicit TLS the whole connection is encrypted already.
            auth_require_tls=args.security != "implicit",
            authenticator=make_authenticator(args.user, args.password) if args.user else None,
            loop=loop,
        )

    server = await loop.create_server(make_session, args.host, args.port,
                                      ssl=tls if args.security == "implicit" else None)
    print("READY", server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(serve(parse_args()))
