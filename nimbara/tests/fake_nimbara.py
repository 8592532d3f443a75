#!/usr/bin/env python3
"""A loopback stand-in for the Nimbara service and its storage, for the upload tests and benchmarks.

  fake_nimbara.py --log FILE [--access-key ID] [--region R] [--storage-status N]
                  [--stall-first-uploads N] [--throttle-ms N] [--keep DIR]

The storage account's secret key comes from the environment variable FAKE_STORAGE_SECRET. The server
listens on 127.0.0.1 and prints its port on the first line of standard output. It serves:

  PUT /<bucket>/<key>         the storage service: the Signature Version 4 of the request is computed again
                              by botocore from the headers it names; a mismatch or a foreign key is answered
                              403 SignatureDoesNotMatch. The body is streamed, hashed and dropped (kept in
                              DIR when --keep is given and it is small); --storage-status answers that status
                              after reading it; --throttle-ms pauses after every 64 KiB read.
  POST /api/0/files/upload    registration or self-hosted multipart upload, parsed by Werkzeug's form
                              parser; --stall-first-uploads leaves that many multipart uploads unanswered.
  POST /api/0/...             any other operation, parsed the same way, answered {}.
  POST /__control             JSON {"storage_status", "stall_first_uploads", "throttle_ms"}: changes those
                              options for the requests that follow (not logged).

Every request is written to the log as one JSON line before it is answered.
"""
import argparse
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from werkzeug.formparser import parse_form_data

CHUNK = 64 * 1024


class LimitedReader:
    """The request body: at most Content-Length bytes of the connection."""

    def __init__(self, stream, length):
        self.stream = stream
        self.left = length

    def read(self, size=-1):
        if self.left <= 0:
            return b""
        if size is None or size < 0 or size > self.left:
            size = self.left
        data = self.stream.read(size)
        self.left -= len(data)
        return data

    def readline(self, size=-1):
        if self.left <= 0:
            return b""
        if size is None or size < 0 or size > self.left:
            size = self.left
        data = self.stream.readline(size)
        self.left -= len(data)
        return data


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, entry):
        entry["method"] = self.command
        entry["path"] = self.path
        with self.server.lock:
            with open(self.server.options.log, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def answer(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def expected_authorization(self):
        options = self.server.options
        authorization = self.headers.get("Authorization", "")
        signed = ""
        for part in authorization.split(","):
            part = part.strip()
            if "SignedHeaders=" in part:
                signed = part.split("SignedHeaders=", 1)[1]
        host = self.headers.get("Host", "")
        request = AWSRequest(method=self.command, url="http://%s%s" % (host, self.path), data=b"")
        for name in signed.split(";"):
            if name and name != "host":
                request.headers[name] = self.headers.get(name, "")
        request.context["timestamp"] = self.headers.get("x-amz-date", "")
        auth = S3SigV4Auth(Credentials(options.access_key, os.environ.get("FAKE_STORAGE_SECRET", "")), "s3",
                           options.region)
        canonical = auth.canonical_request(request)
        signature = auth.signature(auth.string_to_sign(request, canonical), request)
        expected = "AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s" % (
            auth.scope(request), auth.signed_headers(auth.headers_to_sign(request)), signature)
        return authorization, expected

    def do_PUT(self):
        options = self.server.options
        authorization, expected = self.expected_authorization()
        length = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.sha256()
        size = 0
        keep = None
        if options.keep and length <= 64 * 1024 * 1024:
            keep = bytearray()
        complete = True
        while size < length:
            data = self.rfile.read(min(CHUNK, length - size))
            if not data:
                complete = False
                break
            digest.update(data)
            size += len(data)
            if keep is not None:
                keep += data
            if options.throttle_ms:
                time.sleep(options.throttle_ms / 1000.0)
        entry = {"kind": "put", "size": size, "length": length, "complete": complete,
                 "sha256": digest.hexdigest(), "signature_ok": authorization == expected,
                 "content_type": self.headers.get("Content-Type", ""),
                 "payload": self.headers.get("x-amz-content-sha256", "")}
        if keep is not None and complete:
            name = os.path.basename(self.path)
            with open(os.path.join(options.keep, name), "wb") as out:
                out.write(keep)
            entry["kept"] = os.path.join(options.keep, name)
        self.record(entry)
        if not complete:
            return
        if authorization != expected:
            self.answer(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml")
        elif options.storage_status:
            self.answer(options.storage_status, "<Error><Code>AccessDenied</Code></Error>", "application/xml")
        else:
            self.answer(200, b"", "application/xml")

    def do_POST(self):
        options = self.server.options
        length = int(self.headers.get("Content-Length", "0"))
        if self.path == "/__control":
            settings = json.loads(self.rfile.read(length) or b"{}")
            with self.server.lock:
                options.storage_status = int(settings.get("storage_status", 0))
                options.throttle_ms = int(settings.get("throttle_ms", 0))
                self.server.stalls_left = int(settings.get("stall_first_uploads", 0))
            self.answer(200, "{}")
            return
        content_type = self.headers.get("Content-Type", "")
        multipart = content_type.startswith("multipart/")
        if self.path == "/api/0/files/upload" and multipart:
            with self.server.lock:
                stall = self.server.stalls_left > 0
                if stall:
                    self.server.stalls_left -= 1
            if stall:
                # Reads nothing and never answers; the client gives up and closes the connection.
                self.record({"kind": "stalled"})
                while self.rfile.read(1):
                    pass
                return
        environ = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": content_type, "CONTENT_LENGTH": str(length),
                   "wsgi.input": LimitedReader(self.rfile, length)}
        _, form, files = parse_form_data(environ)
        entry = {"kind": "form", "content_type": content_type, "length": length,
                 "fields": [[k, v] for k, v in form.items(multi=True)], "files": []}
        for name, storage in files.items(multi=True):
            digest = hashlib.sha256()
            size = 0
            while True:
                data = storage.stream.read(CHUNK)
                if not data:
                    break
                digest.update(data)
                size += len(data)
            entry["files"].append({"name": name, "filename": storage.filename,
                                   "content_type": storage.content_type, "size": size,
                                   "sha256": digest.hexdigest()})
        self.record(entry)
        if self.path == "/api/0/files/upload":
            with self.server.lock:
                self.server.uploads += 1
                number = self.server.uploads
            self.answer(200, json.dumps({"id": number}))
        else:
            self.answer(200, "{}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--access-key", default="AKIAFAKEFAKEFAKEFAKE")
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("--storage-status", type=int, default=0)
    parser.add_argument("--stall-first-uploads", type=int, default=0)
    parser.add_argument("--throttle-ms", type=int, default=0)
    parser.add_argument("--keep", default="")
    options = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.options = options
    server.lock = threading.Lock()
    server.stalls_left = options.stall_first_uploads
    server.uploads = 0
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
