#!/usr/bin/env python3
"""Parses a request body with Werkzeug's form parser: the independent reader of the tests.

  form_peer.py <content type>   (the body on standard input)

Prints JSON: {"fields": [[name, value], ...] in the order sent, "files": [{"name", "filename",
"content_type", "size", "sha256", "head"}]}.
"""
import hashlib
import io
import json
import sys

from werkzeug.formparser import parse_form_data

body = sys.stdin.buffer.read()
environ = {
    "REQUEST_METHOD": "POST",
    "CONTENT_TYPE": sys.argv[1],
    "CONTENT_LENGTH": str(len(body)),
    "wsgi.input": io.BytesIO(body),
}
_, form, files = parse_form_data(environ)
out = {"fields": [[k, v] for k, v in form.items(multi=True)], "files": []}
for name, storage in files.items(multi=True):
    data = storage.read()
    out["files"].append({
        "name": name,
        "filename": storage.filename,
        "content_type": storage.content_type,
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    })
print(json.dumps(out))
