// A local update endpoint for the desktop suite: a manifest and one package over plain HTTP on a
// loopback port, signed the way the app's update service verifies (minisign, prehashed Ed25519)
// with a key pair made for the test run. Nothing here is a secret of the project.

import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { createServer } from "node:http";

// A minisign key pair: `pubkey` is the app's configured form (Base64 of the public-key file).
export function makeSigningKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const keyId = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyIdText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const file = `untrusted comment: minisign public key ${keyIdText}\n${Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64")}\n`;
  return { privateKey, keyId, pubkey: Buffer.from(file).toString("base64") };
}

// The platform key the app asks for by default: the one it was built for.
export const BUILT_PLATFORM_KEY = `linux-${{ x64: "x86_64", arm64: "aarch64", ia32: "i686" }[process.arch] ?? process.arch}`;

// The trusted comment scripts/update-signing/sign-update.sh signs a release with.
export const releaseComment = (version, platform = BUILT_PLATFORM_KEY) => `corvana-dadir ${version} ${platform}`;

// The manifest's form of a signature of `data`: Base64 of the .minisig file's text.
export function signPackage(key, data, trustedComment) {
  const digest = createHash("blake2b512").update(data).digest();
  const signature = sign(null, digest, key.privateKey);
  const globalSignature = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  const text =
    "untrusted comment: signature from minisign secret key\n" +
    `${Buffer.concat([Buffer.from("ED"), key.keyId, signature]).toString("base64")}\n` +
    `trusted comment: ${trustedComment}\n` +
    `${globalSignature.toString("base64")}\n`;
  return Buffer.from(text).toString("base64");
}

// Serves GET /latest.json (the manifest) and GET /package (the bytes).
//   package     the bytes served
//   signature   the manifest's signature for them
//   body        "whole" | "hold" (half, then the rest once `release()` is called) | "cut" (half,
//               then the connection is closed)
//   redirect    when given, /package answers with a redirect to this address instead
// `requests` lists the paths asked for, `agents` the User-Agent of each request (the updater
// names its version there).
export async function startUpdateEndpoint({ version, package: bytes, signature, body = "whole", redirect }) {
  const requests = [];
  const agents = [];
  let releaseHeld;
  const held = new Promise((resolve) => {
    releaseHeld = resolve;
  });
  let baseUrl = "";
  const server = createServer((request, response) => {
    requests.push(request.url);
    agents.push({ path: request.url, agent: request.headers["user-agent"] ?? "" });
    if (request.url === "/latest.json") {
      const manifest = {
        version,
        notes: "test update",
        pub_date: "2026-01-01T00:00:00Z",
        platforms: { [BUILT_PLATFORM_KEY]: { url: `${baseUrl}/package`, signature } },
      };
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(manifest));
      return;
    }
    if (request.url !== "/package") {
      response.writeHead(404).end();
      return;
    }
    if (redirect) {
      response.writeHead(302, { location: redirect }).end();
      return;
    }
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
    if (body === "whole") {
      response.end(bytes);
      return;
    }
    const half = Math.floor(bytes.length / 2);
    response.write(bytes.subarray(0, half));
    if (body === "cut") {
      // Let the first half reach the app, then break the connection mid-body.
      response.on("drain", () => response.destroy());
      setImmediate(() => {
        if (!response.writableNeedDrain) response.destroy();
      });
      return;
    }
    held.then(() => response.end(bytes.subarray(half)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  return {
    manifestUrl: `${baseUrl}/latest.json`,
    port: server.address().port,
    requests,
    agents,
    release: () => releaseHeld(),
    close: () =>
      new Promise((resolve) => {
        releaseHeld();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
