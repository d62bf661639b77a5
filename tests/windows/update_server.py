"""The update endpoint of tests/windows/update.sh, on 127.0.0.1.

    update_server.py FOLDER PORT_FILE LOG_FILE

Serves the files under FOLDER. A manifest.json that is not there answers 204 (the endpoint's
"no update"); any other missing file 404. A path starting with /cut-body/ serves the file named by
the rest with its whole length announced but only the first half sent, then closes the
connection. Each request is written to LOG_FILE as "GET <path> <User-Agent>" before it is
answered; the port is written to PORT_FILE once the server listens.
"""

import http.server
import os
import sys

folder, port_file, log_file = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log_file, "a") as log:
            log.write(f"GET {self.path} {self.headers.get('User-Agent', '')}\n")
        path = self.path.split("?", 1)[0]
        cut = path.startswith("/cut-body/")
        if cut:
            path = path[len("/cut-body"):]
        file = os.path.realpath(os.path.join(folder, path.lstrip("/")))
        if not file.startswith(os.path.realpath(folder) + os.sep) or not os.path.isfile(file):
            self.send_response(204 if path.endswith("/manifest.json") else 404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2] if cut else body)
        self.wfile.flush()
        if cut:
            self.close_connection = True

    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
