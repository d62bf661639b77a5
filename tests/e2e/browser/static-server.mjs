// Serves a built UI folder over HTTP on the loopback address, as a player's browser would load
// it during development. Prints "listening on http://127.0.0.1:PORT" once it accepts requests.
//
//   node static-server.mjs DIST_FOLDER [PORT]   (PORT 0 or absent: any free port)

import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
  ".ogg": "audio/ogg",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

// The file a request path names inside `root`, or null when it would leave the folder.
export function resolveInside(root, requestPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(requestPath);
  } catch {
    return null;
  }
  if (decoded.includes("\0")) return null;
  const relative = decoded.endsWith("/") ? `${decoded}index.html` : decoded;
  const file = path.resolve(root, `.${path.posix.normalize(relative)}`);
  return file === root || file.startsWith(root + path.sep) ? file : null;
}

export function serveFolder(folder) {
  const root = path.resolve(folder);
  return createServer(async (request, response) => {
    const send = (status, type, body) => {
      response.writeHead(status, { "content-type": type, "cache-control": "no-store" });
      response.end(body);
    };
    if (request.method !== "GET" && request.method !== "HEAD") {
      send(405, "text/plain; charset=utf-8", "method not allowed\n");
      return;
    }
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const file = resolveInside(root, url.pathname);
    if (file === null) {
      send(400, "text/plain; charset=utf-8", "bad path\n");
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
      const body = await readFile(file);
      const type = CONTENT_TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
      send(200, type, request.method === "HEAD" ? undefined : body);
    } catch {
      send(404, "text/plain; charset=utf-8", "not found\n");
    }
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [folder, port = "0"] = process.argv.slice(2);
  if (!folder) {
    console.error("usage: node static-server.mjs DIST_FOLDER [PORT]");
    process.exit(2);
  }
  const server = serveFolder(folder);
  server.listen(Number(port), "127.0.0.1", () => {
    console.log(`listening on http://127.0.0.1:${server.address().port}`);
  });
  for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    });
  }
}
