// @vitest-environment node
import { readFileSync } from "node:fs";
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import { base64url, joinProofText, pageJoinProver, pageKeyPair, proveWithKeyPair } from "./joinIdentity";

interface JoinCase {
  name: string;
  seed?: string;
  room_id: string;
  player_id: string;
  challenge: string;
  public_key: string;
  signature: string;
  valid: boolean;
}
// The table the server's check runs too.
const table = JSON.parse(readFileSync(new URL("../../tests/cases/join_identity.json", import.meta.url), "utf8")) as {
  message_prefix: string;
  cases: JoinCase[];
};

const PKCS8_ED25519_PREFIX = "302e020100300506032b657004220420";
const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)!.map((h) => parseInt(h, 16)));
const fromBase64url = (text: string) => Uint8Array.from(Buffer.from(text, "base64url"));

async function pairOfSeed(seed: string): Promise<CryptoKeyPair> {
  const privateKey = await crypto.subtle.importKey("pkcs8", bytes(PKCS8_ED25519_PREFIX + seed), { name: "Ed25519" }, true, ["sign"]);
  const jwk = await crypto.subtle.exportKey("jwk", privateKey);
  const publicKey = await crypto.subtle.importKey("jwk", { kty: jwk.kty, crv: jwk.crv, x: jwk.x }, { name: "Ed25519" }, true, ["verify"]);
  return { privateKey, publicKey };
}

describe("the join's proof, by the shared table", () => {
  it("writes the signed text as the server reads it", () => {
    expect(joinProofText("r", "p", "c")).toBe(`${table.message_prefix}\nr\np\nc`);
  });

  it.each(table.cases.filter((c) => c.seed !== undefined).map((c) => [c.name, c] as const))("signs %s exactly", async (_name, c) => {
    const proof = await proveWithKeyPair(await pairOfSeed(c.seed!), c.room_id, c.player_id, c.challenge);
    expect(proof).toEqual({ public_key: c.public_key, signature: c.signature });
  });

  it.each(table.cases.map((c) => [c.name, c] as const))("%s: the proof holds exactly when the table says", async (_name, c) => {
    const key = fromBase64url(c.public_key);
    const signature = fromBase64url(c.signature);
    // What base64url cannot be strictly: padding, "+" or "/" (the server refuses those too).
    const strict = base64url(signature) === c.signature && base64url(key) === c.public_key;
    let holds = false;
    if (strict && key.length === 32 && signature.length === 64) {
      const publicKey = await crypto.subtle.importKey("raw", key, { name: "Ed25519" }, false, ["verify"]);
      holds = await crypto.subtle.verify({ name: "Ed25519" }, publicKey, signature, new TextEncoder().encode(joinProofText(c.room_id, c.player_id, c.challenge)));
    }
    expect(holds).toBe(c.valid);
  });
});

describe("a browser page's key", () => {
  it("is made once, kept in the page's storage and cannot be exported", async () => {
    const factory = new IDBFactory();
    const [first, second] = await Promise.all([pageKeyPair(factory), pageKeyPair(factory)]);
    const raw = async (pair: CryptoKeyPair) => base64url(await crypto.subtle.exportKey("raw", pair.publicKey));
    expect(await raw(second)).toBe(await raw(first));
    expect(await raw(await pageKeyPair(factory))).toBe(await raw(first));
    expect(first.privateKey.extractable).toBe(false);
    await expect(crypto.subtle.exportKey("pkcs8", first.privateKey)).rejects.toThrow();
    // Another page's storage, another key.
    expect(await raw(await pageKeyPair(new IDBFactory()))).not.toBe(await raw(first));
  });

  it("signs joins that its public key verifies", async () => {
    const prove = pageJoinProver(new IDBFactory());
    const proof = (await prove("room-1", "player-1", "challenge-1"))!;
    const again = (await prove("room-1", "player-1", "challenge-2"))!;
    expect(again.public_key).toBe(proof.public_key);
    const publicKey = await crypto.subtle.importKey("raw", fromBase64url(proof.public_key), { name: "Ed25519" }, false, ["verify"]);
    const text = (challenge: string) => new TextEncoder().encode(joinProofText("room-1", "player-1", challenge));
    expect(await crypto.subtle.verify({ name: "Ed25519" }, publicKey, fromBase64url(proof.signature), text("challenge-1"))).toBe(true);
    expect(await crypto.subtle.verify({ name: "Ed25519" }, publicKey, fromBase64url(proof.signature), text("challenge-2"))).toBe(false);
  });
});
