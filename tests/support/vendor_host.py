#!/usr/bin/env python3
"""A stand-in for the vendor's hosts, on loopback only, for native and
end-to-end tests.

    vendor_host.py serve --dir DIR    (the default command)
        Makes in DIR a test CA (ca.pem), a second CA that signed nothing
        (other-ca.pem), a server certificate for 127.0.0.1 and localhost, and
        an Ed25519 signing key (signing.key). Listens over HTTPS on two
        ephemeral ports of 127.0.0.1, "primary" and "fallback", serving the
        files below DIR/primary and DIR/fallback. Writes DIR/bundle.json (a
        tools-bundle configuration to name in MORVANE_TEST_TOOLS_BUNDLE) and
        DIR/host.json, and prints host.json's content as one line on standard
        output once both ports listen. Exits when standard input closes or the
        parent process goes away, so nothing outlives the test that started it.

    vendor_host.py sign --dir DIR FILE
        Prints the standard base64 Ed25519 signature of FILE's bytes made
        with DIR/signing.key (no newline after it).

Each request is appended to DIR/requests.log as one JSON line
{"server", "path", "query", "userAgent", "method", "at"} when it arrives. DIR/rules.json,
re-read on every request, may hold per-server, per-path switches:

    {"primary": {"/right-click/tools/manifest.json": {"status": 404}},
     "fallback": {"*": {"hang": true}}}

A rule is {"status": N} (answer that status with a short body),
{"delayMs": N} (wait, then go on), {"hang": true} (never answer),
{"redirect": "ADDRESS"} (302 to it), {"wrongSignature": true} (on a ".sig"
path: the signature of other bytes than the file beside it). A file's body
may be shaped too, announcing its full length: {"pieceDelayMs": N} (a wait
before each 64 KiB piece), {"dropAfter": N} (the connection closes after N
octets), {"stallAfter": N} (nothing more after N octets, the connection
held open), {"noLength": true} (no Content-Length: the body ends when the
connection closes). A status without a body (204, 304) is sent without one. A path's own rule wins over the server's "*" rule. Only the
standard library is used.
"""

import argparse
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SERVERS = ("primary", "fallback")
MANIFEST_PATH = "/right-click/tools/manifest.json"
FALLBACK_BASE_PATH = "/orrinvale/morvane-support/releases/download"
DEFAULT_BUNDLE = "tools-2026.11.0"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name, common_name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", "/CN=" + common_name, "-days", "3",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", name + ".key", "-out", name + ".pem", cwd=folder)


def make_keys(folder):
    make_ca(folder, "ca", "Morvane Test CA")
    make_ca(folder, "other-ca", "Morvane Unrelated Test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "3", "-extfile", "server.ext", "-out", "server.pem", cwd=folder)
    openssl("genpkey", "-algorithm", "ed25519", "-out", "signing.key", cwd=folder)
    der = subprocess.run(["openssl", "pkey", "-in", "signing.key", "-pubout", "-outform", "DER"],
                         cwd=folder, check=True, capture_output=True).stdout
    # An Ed25519 SubjectPublicKeyInfo ends with the raw 32-byte key.
    return base64.b64encode(der[-32:]).decode("ascii")


def sign_bytes(folder, data):
    with tempfile.NamedTemporaryFile(dir=folder, prefix=".to-sign-", delete=False) as f:
        f.write(data)
        name = f.name
    try:
        raw = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", "signing.key", "-in", name],
                             cwd=folder, check=True, capture_output=True).stdout
    finally:
        os.unlink(name)
    return base64.b64encode(raw).decode("ascii")


def write_whole(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Refused handshakes and abandoned connections are what the tests
        # provoke; anything else is still shown.
        error = sys.exc_info()[1]
        if not isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class Host:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()

    def rules(self, server, path):
        try:
            with open(os.path.join(self.folder, "rules.json")) as f:
                table = json.load(f).get(server, {})
        except (OSError, ValueError):
            return {}
        rule = table.get(path)
        return rule if isinstance(rule, dict) else (table.get("*") or {})

    def log(self, server, handler, path):
        entry = {"server": server, "path": path, "method": handler.command,
                 "query": urllib.parse.urlsplit(handler.path).query,
                 "userAgent": handler.headers.get("User-Agent", ""), "at": time.time()}
        with self.log_lock, open(os.path.join(self.folder, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def file_for(self, server, path):
        root = os.path.realpath(os.path.join(self.folder, server))
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        return full if full.startswith(root + os.sep) and os.path.isfile(full) else None

    def handler_class(self, server):
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body, headers=()):
                if status in (204, 304):
                    self.send_response(status)
                    self.end_headers()
                    return
                self.send_response(status)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                for key, value in headers:
                    self.send_header(key, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                host.log(server, self, path)
                rule = host.rules(server, path)
                if rule.get("delayMs"):
                    time.sleep(rule["delayMs"] / 1000)
                if rule.get("hang"):
                    host.stopping.wait()
                    return
                if "redirect" in rule:
                    self.answer(302, b"", [("Location", rule["redirect"])])
                    return
                if "status" in rule:
                    self.answer(int(rule["status"]), b"switched off by the test\n")
                    return
                if rule.get("wrongSignature") and path.endswith(".sig"):
                    signed = host.file_for(server, path[:-4])
                    if signed:
                        with open(signed, "rb") as f:
                            self.answer(200, sign_bytes(host.folder, f.read() + b"\0").encode())
                        return
                found = host.file_for(server, path)
                if not found:
                    self.answer(404, b"not found\n")
                    return
                self.send_file(found, rule)

            def send_file(self, found, rule):
                # Streamed in pieces, so large archives cost the host no memory.
                size = os.path.getsize(found)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if rule.get("noLength"):
                    self.send_header("Connection", "close")
                    self.close_connection = True
                else:
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                cut = rule.get("dropAfter", rule.get("stallAfter"))
                sent = 0
                with open(found, "rb") as f:
                    while cut is None or sent < cut:
                        piece = f.read(65536 if cut is None else min(65536, cut - sent))
                        if not piece:
                            break
                        if rule.get("pieceDelayMs"):
                            time.sleep(rule["pieceDelayMs"] / 1000)
                        self.wfile.write(piece)
                        sent += len(piece)
                self.wfile.flush()
                if "stallAfter" in rule:
                    host.stopping.wait()
                elif "dropAfter" in rule:
                    self.close_connection = True

            def do_HEAD(self):
                host.log(server, self, urllib.parse.urlsplit(self.path).path)
                self.answer(405, b"")

            do_POST = do_PUT = do_DELETE = do_HEAD

        return Handler

    def serve(self):
        os.makedirs(self.folder, exist_ok=True)
        for server in SERVERS:
            os.makedirs(os.path.join(self.folder, server), exist_ok=True)
        public_key = make_keys(self.folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.folder, "server.pem"), os.path.join(self.folder, "server.key"))
        ports = {}
        for server in SERVERS:
            httpd = QuietServer(("127.0.0.1", 0), self.handler_class(server))
            # The handshake happens in the request's own thread, so a client
            # that connects and stays silent holds up nobody else.
            httpd.socket = context.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
            ports[server] = httpd.server_address[1]
            threading.Thread(target=httpd.serve_forever, daemon=True).start()

        primary = "https://127.0.0.1:%d" % ports["primary"]
        fallback = "https://127.0.0.1:%d" % ports["fallback"]
        bundle = {
            "manifestUrl": primary + MANIFEST_PATH,
            "fallbackBaseUrl": fallback + FALLBACK_BASE_PATH,
            "defaultBundle": DEFAULT_BUNDLE,
            "publicKey": public_key,
            "caFile": os.path.join(self.folder, "ca.pem"),
        }
        write_whole(os.path.join(self.folder, "bundle.json"), json.dumps(bundle, indent=2))
        info = {
            "dir": self.folder,
            "pid": os.getpid(),
            "primaryPort": ports["primary"],
            "fallbackPort": ports["fallback"],
            "primaryUrl": primary,
            "fallbackUrl": fallback,
            "manifestPath": MANIFEST_PATH,
            "fallbackBasePath": FALLBACK_BASE_PATH,
            "defaultBundle": DEFAULT_BUNDLE,
            "caFile": bundle["caFile"],
            "otherCaFile": os.path.join(self.folder, "other-ca.pem"),
            "publicKey": public_key,
            "bundleConfig": os.path.join(self.folder, "bundle.json"),
        }
        write_whole(os.path.join(self.folder, "host.json"), json.dumps(info, indent=2))
        sys.stdout.write(json.dumps(info) + "\n")
        sys.stdout.flush()
        self.wait_for_parent()

    def wait_for_parent(self):
        parent = os.getppid()

        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            self.stopping.set()

        threading.Thread(target=watch_stdin, daemon=True).start()
        while not self.stopping.wait(0.2):
            if os.getppid() != parent:
                break
        self.stopping.set()
        # Hanging handlers and open connections go with the process.
        os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="Loopback stand-in for the vendor's hosts (tests only).")
    sub = parser.add_subparsers(dest="command")
    serve = sub.add_parser("serve")
    serve.add_argument("--dir", required=True)
    sign = sub.add_parser("sign")
    sign.add_argument("--dir", required=True)
    sign.add_argument("file")
    argv = sys.argv[1:]
    if argv and argv[0].startswith("--"):
        argv = ["serve", *argv]
    args = parser.parse_args(argv)
    if args.command == "sign":
        with open(args.file, "rb") as f:
            sys.stdout.write(sign_bytes(os.path.abspath(args.dir), f.read()))
        return
    if args.command != "serve":
        parser.error("a command is required")
    Host(args.dir).serve()


if __name__ == "__main__":
    main()
