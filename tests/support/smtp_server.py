#!/usr/bin/python3
"""A real SMTP server on loopback for tests (aiosmtpd, Debian's python3-aiosmtpd).

Listens on 127.0.0.1 (--port 0 picks a free port, written to --port-file once listening) and
appends one JSON line to --out for each event:
  {"event": "connected"}
  {"event": "mail", "mail_from", "rcpt_tos", "tls", "auth", "headers": {name: raw value},
   "subject" (decoded), "body" (decoded), "raw"}
  {"event": "closed", "tls", "mails"}
With --cert/--key it offers STARTTLS and requires it (--implicit-tls: TLS from the first byte
instead); with --credentials FILE ("user:password") it requires AUTH. With --hang it accepts
connections and never answers. It ends on SIGTERM or when the process that started it is gone.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--credentials")
    parser.add_argument("--hang", action="store_true")
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    def record(entry):
        with open(args.out, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    tls_context = None
    if args.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)

    user = password = None
    if args.credentials:
        with open(args.credentials, encoding="utf-8") as f:
            user, password = f.readline().rstrip("\r\n").split(":", 1)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == user and auth_data.password.decode() == password)
        if ok:
            session.mail_user = user
        return AuthResult(success=ok)

    def on_tls(protocol):
        try:
            return protocol.transport.get_extra_info("ssl_object") is not None
        except Exception:
            return getattr(protocol, "was_tls", False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            raw = envelope.content
            parsed = email.message_from_bytes(raw, policy=email.policy.default)
            plain = email.message_from_bytes(raw, policy=email.policy.compat32)
            try:
                body = parsed.get_content()
            except Exception as e:  # What the test sees when the body is not plain text.
                body = "<unreadable: %s>" % e
            server.mails += 1
            record({
                "event": "mail",
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "tls": on_tls(server),
                "auth": getattr(session, "mail_user", None),
                "headers": {name: str(value) for name, value in plain.items()},
                "subject": str(parsed["Subject"]),
                "body": body,
                "raw": raw.decode("utf-8", "replace"),
            })
            return "250 OK"

    class Recording(SMTP):
        def __init__(self, *a, **k):
            super().__init__(*a, **k)
            self.mails = 0
            self.was_tls = False

        def connection_made(self, transport):
            first = self.transport is None
            super().connection_made(transport)
            self.was_tls = self.was_tls or on_tls(self)
            if first:
                record({"event": "connected"})

        def connection_lost(self, error):
            record({"event": "closed", "tls": self.was_tls, "mails": self.mails})
            super().connection_lost(error)

    def factory():
        implicit = bool(args.implicit_tls)
        return Recording(
            Handler(),
            hostname="stand-in.test",
            tls_context=None if implicit else tls_context,
            require_starttls=tls_context is not None and not implicit,
            authenticator=authenticator if user is not None else None,
            auth_required=user is not None,
            auth_require_tls=not implicit,
        )

    class Silent(asyncio.Protocol):
        def connection_made(self, transport):
            record({"event": "connected"})

        def connection_lost(self, error):
            record({"event": "closed", "tls": False, "mails": 0})

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        Silent if args.hang else factory, "127.0.0.1", args.port,
        ssl=tls_context if args.implicit_tls else None, reuse_address=True))
    port = server.sockets[0].getsockname()[1]
    temporary = args.port_file + ".new"
    with open(temporary, "w") as f:
        f.write("%d\n" % port)
    os.replace(temporary, args.port_file)

    parent = os.getppid()

    async def watch_parent():
        while os.getppid() == parent:
            await asyncio.sleep(0.2)
        loop.stop()

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.create_task(watch_parent())
    try:
        loop.run_forever()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
