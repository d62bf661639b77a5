# A TLS server on 127.0.0.1 for the certificate check's Windows test: answers HEAD with 200, one
# thread per connection (as a real server would: a refused handshake holds nobody up). Prints its
# port, then serves until it is ended.
#   python3 tls_server.py CERTIFICATE KEY
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
