#!/usr/bin/env python3
"""The backend transport's test server: one HTTPS port with a certificate of the test authority,
one HTTPS port with a certificate of another authority, one plain HTTP port, all on 127.0.0.1.
Writes "HTTPS UNTRUSTED HTTP" port numbers to the file named by its first argument once it
listens; the second argument is the folder of the certificates (transport_fixture.sh makes them)."""
import http.server
import json
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = self.path.split("?")[0].strip("/").split("/")
        host = self.headers.get("Host", "")
        if parts[0] == "echo":
            seen = {"method": self.command, "body": body.decode(), "path": self.path,
                    "auth": self.headers.get("Authorization", ""), "agent": self.headers.get("User-Agent", "")}
            self.reply(200, json.dumps(seen).encode(), [("Content-Type", "application/json")])
        elif parts[0] == "redirect":  # /redirect/CODE/TARGET..., TARGET: an absolute URL's rest
            target = "/".join(parts[2:])
            self.reply(int(parts[1]), b"moved", [("Location", target)])
        elif parts[0] == "relative":  # /relative/a/b -> ../echo?from=relative
            self.reply(302, b"", [("Location", "../../echo?from=relative#frag")])
        elif parts[0] == "loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif parts[0] == "big":
            self.reply(200, b"x" * (5 << 20))
        elif parts[0] == "slow":
            time.sleep(3)
            self.reply(200, b"late")
        elif parts[0] == "missing":
            self.reply(404, b'{"error":"not_found"}', [("Content-Type", "application/json")])
        else:
            self.reply(500, ("unknown path on " + host).encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def serve(cert_dir, cert, secure):
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    if secure:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(cert_dir, cert + ".pem"), os.path.join(cert_dir, cert + ".key"))
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


def main():
    ports_file, cert_dir = sys.argv[1], sys.argv[2]
    ports = [serve(cert_dir, "server", True), serve(cert_dir, "untrusted", True), serve(cert_dir, "", False)]
    with open(ports_file + ".tmp", "w") as f:
        f.write(" ".join(map(str, ports)) + "\n")
    os.rename(ports_file + ".tmp", ports_file)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
