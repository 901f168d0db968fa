#!/usr/bin/env python3
"""Stand-in for the community service: HTTPS on 127.0.0.1 for tests.

    service.py --state DIR

DIR is the stand-in's working folder:

  DIR/root/          the files it serves: GET /downloads/x answers
                     DIR/root/downloads/x (the query is ignored)
  DIR/ca.pem         the test CA that signed the server certificate; clients
                     trust it through CURL_CA_BUNDLE, verification stays on
  DIR/behaviours.json
                     optional, re-read on every request: an object from a
                     path (with its query, or without) to a behaviour:
                       {"status": 404}            answer with this status
                       {"body": "..."}            answer with this body
                       {"delay": 10}              wait this many seconds first
                       {"truncate": 5}            send only the first 5 bytes,
                                                  with an honest length
                       {"cut": 5}                 announce the whole length,
                                                  send 5 bytes and hang up
                       {"oversize": 5000000}      answer 5000000 bytes of
                                                  filler (an honest length),
                                                  whatever the file holds
                       {"spread": 3}              send the body in 20 parts
                                                  over 3 seconds (a slow line)
  DIR/requests.jsonl one JSON line per request received, written before it
                     is answered: {"method", "path", "headers", "body"}
  DIR/sent.jsonl     one JSON line per answer once it has ended:
                     {"path", "sent"}, the body bytes the client took before
                     it ended or the client hung up
  DIR/port           written once the socket listens

POST /api/support/logs answers 200 {"ok": true} unless a behaviour says
otherwise. The certificates are made with the openssl tool on first start.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def make_certificates(state):
    ca_key = os.path.join(state, "ca.key")
    ca_pem = os.path.join(state, "ca.pem")
    key = os.path.join(state, "server.key")
    csr = os.path.join(state, "server.csr")
    pem = os.path.join(state, "server.pem")
    ext = os.path.join(state, "server.ext")
    if os.path.exists(pem):
        return pem, key

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
            "-subj", "/CN=Stand-in Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandinService/1"

    def setup(self):
        # The handshake happens here, on the request's own thread, so a slow
        # or silent client never holds up the accepting loop.
        self.request.settimeout(30)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def behaviour(self):
        try:
            with open(os.path.join(self.server.state, "behaviours.json")) as f:
                table = json.load(f)
        except (OSError, ValueError):
            return {}
        bare = urllib.parse.urlsplit(self.path).path
        return table.get(self.path, table.get(bare, {}))

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with self.server.record_lock:
            with open(os.path.join(self.server.state, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def do_GET(self):
        self.record(b"")
        rule = self.behaviour()
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if "oversize" in rule:
            return self.answer_filler(int(rule["oversize"]))
        if "status" in rule or "body" in rule:
            return self.answer(rule.get("status", 200), rule.get("body", "").encode(), rule)
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") for p in parts):
            return self.answer(404, b"not found", rule)
        file = os.path.join(self.server.root, *parts)
        if not os.path.isfile(file):
            return self.answer(404, b"not found", rule)
        with open(file, "rb") as f:
            self.answer(200, f.read(), rule)

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        rule = self.behaviour()
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        default = b'{"ok":true}' if urllib.parse.urlsplit(self.path).path == "/api/support/logs" else b"not found"
        status = rule.get("status", 200 if default != b"not found" else 404)
        self.answer(status, rule["body"].encode() if "body" in rule else default, rule)

    def record_sent(self, sent):
        with self.server.record_lock:
            with open(os.path.join(self.server.state, "sent.jsonl"), "a") as f:
                f.write(json.dumps({"path": self.path, "sent": sent}) + "\n")

    def answer_filler(self, size):
        """A body far larger than any announcement, written piece by piece so
        that what the client took before it hung up is known."""
        piece = b"\0" * 65536
        sent = 0
        try:
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            while sent < size:
                n = min(len(piece), size - sent)
                self.wfile.write(piece[:n])
                sent += n
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        self.record_sent(sent)

    def answer(self, status, data, rule):
        declared = len(data)
        if "truncate" in rule:
            data = data[: int(rule["truncate"])]
            declared = len(data)
        elif "cut" in rule:
            data = data[: int(rule["cut"])]
        try:
            self.send_response(status)
            self.send_header("Content-Length", str(declared))
            self.send_header("Content-Type", "application/octet-stream")
            if "cut" in rule:
                self.send_header("Connection", "close")
            self.end_headers()
            if rule.get("spread") and data:
                parts = 20
                step = max(1, -(-len(data) // parts))
                for start in range(0, len(data), step):
                    self.wfile.write(data[start:start + step])
                    self.wfile.flush()
                    time.sleep(float(rule["spread"]) / parts)
            else:
                self.wfile.write(data)
            self.wfile.flush()
            if "cut" in rule:
                self.close_connection = True
                self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went away (the slow answer's timeout) is normal here


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    state = os.path.abspath(args.state)
    os.makedirs(os.path.join(state, "root"), exist_ok=True)

    pem, key = make_certificates(state)
    server = Server(("127.0.0.1", 0), Handler)
    server.state = state
    server.root = os.path.join(state, "root")
    server.record_lock = threading.Lock()
    server.tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    server.tls.load_cert_chain(pem, key)

    port_file = os.path.join(state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
