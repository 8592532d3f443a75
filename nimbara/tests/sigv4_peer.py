#!/usr/bin/env python3
"""Signs requests with botocore's S3 Signature Version 4 signer: the independent signer of the tests.

Reads one JSON object per line on standard input:
  {"method", "url", "headers": [[name, value], ...], "access_key", "secret_key", "region", "amz_date"}
and prints, per line, the Authorization header that botocore computes for it. The Host header is left to
botocore, which takes it from the URL.
"""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(case):
    request = AWSRequest(method=case["method"], url=case["url"], data=b"")
    for name, value in case["headers"]:
        if name.lower() != "host":
            request.headers[name] = value
    request.context["timestamp"] = case["amz_date"]
    auth = S3SigV4Auth(Credentials(case["access_key"], case["secret_key"]), "s3", case["region"])
    canonical = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical)
    signature = auth.signature(string_to_sign, request)
    scope = auth.scope(request)
    signed = auth.signed_headers(auth.headers_to_sign(request))
    return "AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s" % (scope, signed, signature)


for line in sys.stdin:
    if line.strip():
        print(sign(json.loads(line)), flush=True)
