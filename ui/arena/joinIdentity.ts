// The proof of the player id that a join carries. A room's server opens each connection with a
// challenge (JOIN_CHALLENGE); the join sends an Ed25519 signature over the room, the player id and
// that challenge, with the public key, and the server binds the id to the first key that proves
// it. The secret stays where it was made:
// - in the desktop app, the backend's player key (a file in the data folder; the page only asks
//   for signatures);
// - in a plain browser (development, the browser tests), a key made with WebCrypto that cannot
//   be exported, kept in the page's IndexedDB.
import { invoke, isDesktopShell } from "../capture/backend";

export interface JoinIdentity {
  public_key: string;
  signature: string;
}

// Signs one join; null when this client has no way to prove its id.
export type JoinProver = (roomId: string, playerId: string, challenge: string) => Promise<JoinIdentity | null>;

export const JOIN_PROOF_PREFIX = "corvana-join-v1";

export function joinProofText(roomId: string, playerId: string, challenge: string): string {
  return `${JOIN_PROOF_PREFIX}\n${roomId}\n${playerId}\n${challenge}`;
}

export function base64url(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = "";
  for (const byte of view) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The desktop backend's key.
export const backendJoinProver: JoinProver = async (roomId, playerId, challenge) => {
  const answer = await invoke<unknown>("sign_join_challenge", { request: { room_id: roomId, player_id: playerId, challenge } });
  const { public_key, signature } = (answer ?? {}) as { public_key?: unknown; signature?: unknown };
  if (typeof public_key !== "string" || typeof signature !== "string") throw new Error("The player key's answer could not be read.");
  return { public_key, signature };
};

export async function proveWithKeyPair(pair: CryptoKeyPair, roomId: string, playerId: string, challenge: string): Promise<JoinIdentity> {
  const text = new TextEncoder().encode(joinProofText(roomId, playerId, challenge));
  const [publicKey, signature] = await Promise.all([
    crypto.subtle.exportKey("raw", pair.publicKey),
    crypto.subtle.sign({ name: "Ed25519" }, pair.privateKey, text),
  ]);
  return { public_key: base64url(publicKey), signature: base64url(signature) };
}

const KEY_DATABASE = "corvana.client.player-key";
const KEY_STORE = "keys";
const KEY_NAME = "player";

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("IndexedDB request failed"));
  });
}

// The page's key pair: the one stored, else a new one stored now. Two pages starting at once
// both make one, and the first stored is the one both use.
export async function pageKeyPair(factory: IDBFactory, subtle: SubtleCrypto = crypto.subtle): Promise<CryptoKeyPair> {
  const open = factory.open(KEY_DATABASE, 1);
  open.onupgradeneeded = () => open.result.createObjectStore(KEY_STORE);
  const db = await request(open);
  try {
    const read = db.transaction(KEY_STORE, "readonly").objectStore(KEY_STORE).get(KEY_NAME);
    const stored = (await request(read)) as CryptoKeyPair | undefined;
    if (stored) return stored;
    const made = (await subtle.generateKey({ name: "Ed25519" }, false, ["sign", "verify"])) as CryptoKeyPair;
    const transaction = db.transaction(KEY_STORE, "readwrite");
    const store = transaction.objectStore(KEY_STORE);
    const existing = (await request(store.get(KEY_NAME))) as CryptoKeyPair | undefined;
    if (existing) return existing;
    await request(store.add(made, KEY_NAME));
    return made;
  } finally {
    db.close();
  }
}

// A browser page's key, made and kept through `factory`.
export function pageJoinProver(factory: IDBFactory): JoinProver {
  let pair: Promise<CryptoKeyPair> | null = null;
  return async (roomId, playerId, challenge) => {
    pair ??= pageKeyPair(factory);
    // A failed read or store is tried again at the next join.
    pair.catch(() => {
      pair = null;
    });
    return proveWithKeyPair(await pair, roomId, playerId, challenge);
  };
}

let pageProver: JoinProver | null = null;

// The desktop app's backend where there is one, else the page's own key; null where the page has
// neither IndexedDB nor WebCrypto (the join then goes unproven, at once). Asked at each connection.
export function availableJoinProver(): JoinProver | null {
  if (isDesktopShell()) return backendJoinProver;
  if (typeof indexedDB === "undefined" || typeof crypto === "undefined" || !crypto.subtle) return null;
  pageProver ??= pageJoinProver(indexedDB);
  return pageProver;
}
