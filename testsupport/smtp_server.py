#!/usr/bin/python3
"""A loopback SMTP relay for tests (aiosmtpd): records every message it accepts as one JSON line.

  smtp_server.py --out FILE --ready FILE [--cert PEM --key PEM] [--user NAME --password TEXT]
                 --listen MODE[:PORT] [--listen ...]

MODE is "plain" (no encryption offered), "starttls" (STARTTLS required before MAIL), "implicit" (TLS from the first
byte) or "silent" (accepts connections and never greets). PORT 0 or none takes a free port. Once every listener
runs, the ports are written to the ready file as a JSON list in the order given. With --user, AUTH is required and
only that name and password are accepted (after TLS where the listener has it).

Each accepted message: {"port", "tls", "login", "from", "to", "data"} with data as base64 of the bytes received.
"""
import argparse
import os
import base64
import json
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, out, port, mode):
        self.out = out
        self.port = port
        self.mode = mode

    async def handle_DATA(self, server, session, envelope):
        record = {
            "port": self.port,
            "tls": self.mode == "implicit" or session.ssl is not None,
            "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content or envelope.content).decode(),
        }
        with LOCK:
            with open(self.out, "a") as f:
                f.write(json.dumps(record) + "\n")
        return "250 Message accepted for delivery"


LOCK = threading.Lock()


def authenticator_for(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
            and auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return check


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def silent_listener(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)  # never answered, never closed

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--listen", action="append", required=True)
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    ports = []
    controllers = []
    for spec in args.listen:
        mode, _, port_text = spec.partition(":")
        port = int(port_text or 0) or free_port()
        if mode == "silent":
            ports.append(silent_listener(port))
            continue
        options = {}
        if args.user:
            options["authenticator"] = authenticator_for(args.user, args.password)
            options["auth_required"] = True
            # Only STARTTLS needs the check: an implicit TLS listener is encrypted from the first byte (and aiosmtpd
            # would not offer AUTH there otherwise).
            options["auth_require_tls"] = mode == "starttls"
        if mode == "starttls":
            options["tls_context"] = context
            options["require_starttls"] = True
        controller = Controller(Recorder(args.out, port, mode), hostname="127.0.0.1", port=port,
                                ssl_context=context if mode == "implicit" else None, server_kwargs=options)
        controller.start()
        controllers.append(controller)
        ports.append(port)

    with open(args.ready + ".part", "w") as f:
        json.dump(ports, f)
    os.rename(args.ready + ".part", args.ready)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        for controller in controllers:
            controller.stop()


if __name__ == "__main__":
    sys.exit(main())
