#!/usr/bin/env python3
"""A loopback stand-in for the Nimbara service and its storage, for the tests of every program that links the
cloud client, and for the benchmarks.

  fake_nimbara.py --log FILE [--access-key ID] [--region R] [--storage-status N]
                  [--stall-first-uploads N] [--throttle-ms N] [--keep DIR]

The storage account's secret key comes from the environment variable FAKE_STORAGE_SECRET. The server listens
on 127.0.0.1 and prints its port on the first line of standard output. It serves:

  PUT /<bucket>/<key>         the storage service: the Signature Version 4 of the request is computed again by
                              botocore from the headers it names; a mismatch or a foreign key is answered 403
                              SignatureDoesNotMatch. The body is streamed, hashed and dropped, or kept in DIR
                              (--keep) when it is at most 64 MiB; --storage-status answers that status after
                              reading it; --throttle-ms pauses after every 64 KiB read.
  POST /api/0/files/upload    registration, or the self-hosted multipart upload, parsed by Werkzeug's form
                              parser; the file then joins the stored files (its bytes are those of the storage
                              PUT of its "source" key, or of the form's "file" part); --stall-first-uploads leaves
                              that many multipart uploads unanswered.
  POST /api/0/apps/files      the listing of an application storage area ("app_id", "parent"): the stored
       /api/0/projects/files  files, or of a project's folder ("project_id", "parent"), as [{"id", "title",
                              "date", "filename", "size"}] in the order they were stored.
  POST /api/0/files/url       {"url", "date"} of a stored file ("file_id"); the address serves its bytes.
  GET  /download/<id>         the stored file's bytes (404 when it has none).
  POST /api/0/...             any other operation, parsed the same way, answered {}.

A scripted reply for an operation ("/authenticate", "/projects/create", …) takes the place of the answer above.
Control, for the tests (not logged):

  POST /__control             JSON {"storage_status", "stall_first_uploads", "throttle_ms", "download_status",
                              "clear_files"}: the options for the requests that follow (left out: none), no
                              scripted replies, and an empty storage when "clear_files" is true.
  POST /__replies             JSON {"operation", "replies": [reply, …]}: the scripted replies of one operation,
                              one per call, the last repeating. A reply is {"status" (200), "json"} or {"status",
                              "body", "content_type"} or {"stall": true} (never answered).
  POST /__files               JSON {"app_id" or "project_id", "parent", "title", "date", "content_base64"}: a file
                              put into storage as if uploaded; answered {"id"}.
  GET  /__files               the stored files as JSON (without their bytes; "kept" names the file holding them).

Every other request is written to the log as one JSON line before it is answered.
"""
import argparse
import base64
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from werkzeug.formparser import parse_form_data

CHUNK = 64 * 1024
KEEP_LIMIT = 64 * 1024 * 1024
API = "/api/0"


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


def as_int(text, default):
    try:
        return int(float(text))
    except (TypeError, ValueError):
        return default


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

    def answer_json(self, value, status=200):
        self.answer(status, json.dumps(value))

    def read_json(self):
        length = int(self.headers.get("Content-Length", "0"))
        return json.loads(self.rfile.read(length) or b"{}")

    # Scripted replies.

    def scripted(self, operation):
        """The next scripted reply of an operation, or None."""
        with self.server.lock:
            replies = self.server.replies.get(operation)
            if not replies:
                return None
            return replies.pop(0) if len(replies) > 1 else replies[0]

    def send_scripted(self, reply):
        if reply.get("stall"):
            return
        status = int(reply.get("status", 200))
        if "json" in reply:
            self.answer(status, json.dumps(reply["json"]))
        else:
            self.answer(status, reply.get("body", ""), reply.get("content_type", "text/html"))

    # Storage.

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
        if options.keep and length <= KEEP_LIMIT:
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
        accepted = complete and authorization == expected and not options.storage_status
        if keep is not None and complete:
            entry["kept"] = self.keep_bytes(os.path.basename(self.path), bytes(keep))
        if accepted:
            with self.server.lock:
                self.server.objects[urlsplit(self.path).path.split("/", 2)[-1]] = {
                    "kept": entry.get("kept"), "size": size, "sha256": digest.hexdigest()}
        self.record(entry)
        if not complete:
            return
        if authorization != expected:
            self.answer(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml")
        elif options.storage_status:
            self.answer(options.storage_status, "<Error><Code>AccessDenied</Code></Error>", "application/xml")
        else:
            self.answer(200, b"", "application/xml")

    def keep_bytes(self, name, data):
        path = os.path.join(self.server.options.keep, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def store_file(self, fields, kept, size, sha256):
        """A new stored file from an upload's settings; its entry."""
        with self.server.lock:
            self.server.next_id += 1
            entry = {"id": self.server.next_id,
                     "app_id": fields.get("app_id") or None,
                     "project_id": as_int(fields.get("project_id"), -1),
                     "parent": fields.get("parent") or "/",
                     "title": fields.get("title", ""),
                     "date": as_int(fields.get("date"), int(time.time())),
                     "filename": os.path.basename(fields.get("source", "")) or fields.get("title", ""),
                     "kept": kept, "size": size, "sha256": sha256}
            self.server.files.append(entry)
            return entry

    # The API.

    def do_GET(self):
        path = urlsplit(self.path).path
        if path == "/__files":
            with self.server.lock:
                self.answer_json(self.server.files)
            return
        if path.startswith("/download/"):
            self.record({"kind": "get"})
            file_id = as_int(path[len("/download/"):], 0)
            with self.server.lock:
                entry = next((f for f in self.server.files if f["id"] == file_id), None)
                status = self.server.options.download_status
            if status:
                self.answer(status, "<Error><Code>AccessDenied</Code></Error>", "application/xml")
            elif not entry or not entry.get("kept"):
                self.answer(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml")
            else:
                with open(entry["kept"], "rb") as stored:
                    self.answer(200, stored.read(), "application/octet-stream")
            return
        self.answer(404, "not found", "text/plain")

    def do_POST(self):
        path = urlsplit(self.path).path
        if path == "/__control":
            self.control(self.read_json())
            return
        if path == "/__files":
            self.add_file(self.read_json())
            return
        if path == "/__replies":
            settings = self.read_json()
            with self.server.lock:
                self.server.replies[settings.get("operation", "")] = list(settings.get("replies", []))
            self.answer_json({})
            return
        options = self.server.options
        length = int(self.headers.get("Content-Length", "0"))
        content_type = self.headers.get("Content-Type", "")
        multipart = content_type.startswith("multipart/")
        if path == API + "/files/upload" and multipart:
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
        uploaded = None
        for name, storage in files.items(multi=True):
            digest = hashlib.sha256()
            size = 0
            keep = bytearray() if options.keep else None
            while True:
                data = storage.stream.read(CHUNK)
                if not data:
                    break
                digest.update(data)
                size += len(data)
                if keep is not None and size <= KEEP_LIMIT:
                    keep += data
            record = {"name": name, "filename": storage.filename, "content_type": storage.content_type,
                      "size": size, "sha256": digest.hexdigest()}
            if keep is not None and size <= KEEP_LIMIT:
                record["kept"] = self.keep_bytes("form-%d-%s" % (time.time_ns(), os.path.basename(storage.filename or name)),
                                                 bytes(keep))
            entry["files"].append(record)
            if name == "file":
                uploaded = record
        self.record(entry)
        operation = path[len(API):] if path.startswith(API) else path
        reply = self.scripted(operation)
        if reply is not None:
            self.send_scripted(reply)
            return
        fields = form.to_dict()
        if operation == "/files/upload":
            if uploaded is not None:
                stored = self.store_file(fields, uploaded.get("kept"), uploaded["size"], uploaded["sha256"])
            else:
                with self.server.lock:
                    put = self.server.objects.get(fields.get("source", ""), {})
                stored = self.store_file(fields, put.get("kept"), put.get("size", 0), put.get("sha256", ""))
            self.answer_json({"id": stored["id"]})
        elif operation in ("/apps/files", "/projects/files"):
            self.answer_json(self.listing(operation, fields))
        elif operation == "/files/url":
            self.answer_json(self.address(as_int(fields.get("file_id"), 0)))
        else:
            self.answer_json({})

    def listing(self, operation, fields):
        parent = fields.get("parent") or "/"
        with self.server.lock:
            chosen = []
            for f in self.server.files:
                if f["parent"] != parent:
                    continue
                if operation == "/apps/files" and f["app_id"] != fields.get("app_id"):
                    continue
                if operation == "/projects/files" and (f["app_id"] or f["project_id"] != as_int(
                        fields.get("project_id"), -2)):
                    continue
                chosen.append({"id": f["id"], "title": f["title"], "date": f["date"], "filename": f["filename"],
                               "size": f["size"]})
            return chosen

    def address(self, file_id):
        with self.server.lock:
            entry = next((f for f in self.server.files if f["id"] == file_id), None)
        if not entry:
            return {"error": "File not found."}
        host = self.headers.get("Host", "127.0.0.1")
        return {"url": "http://%s/download/%d" % (host, file_id), "date": entry["date"]}

    # Control.

    def control(self, settings):
        with self.server.lock:
            options = self.server.options
            options.storage_status = int(settings.get("storage_status", 0))
            options.throttle_ms = int(settings.get("throttle_ms", 0))
            options.download_status = int(settings.get("download_status", 0))
            self.server.stalls_left = int(settings.get("stall_first_uploads", 0))
            self.server.replies = {}
            if settings.get("clear_files"):
                self.server.files = []
                self.server.objects = {}
        self.answer_json({})

    def add_file(self, settings):
        data = base64.b64decode(settings.get("content_base64", ""))
        kept = None
        if self.server.options.keep:
            kept = self.keep_bytes("seeded-%d" % time.time_ns(), data)
        fields = {"app_id": settings.get("app_id"), "project_id": str(settings.get("project_id", -1)),
                  "parent": settings.get("parent", "/"), "title": settings.get("title", ""),
                  "date": str(settings.get("date", int(time.time()))), "source": settings.get("title", "")}
        stored = self.store_file(fields, kept, len(data), hashlib.sha256(data).hexdigest())
        self.answer_json({"id": stored["id"]})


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
    options.download_status = 0
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.options = options
    server.lock = threading.Lock()
    server.stalls_left = options.stall_first_uploads
    server.replies = {}
    server.files = []
    server.objects = {}
    server.next_id = 0
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
