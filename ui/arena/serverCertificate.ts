// The web view reports a server whose certificate it refused as any other network failure. When a
// connection to an https (or wss) server fails that way, the desktop app's backend opens a TLS
// connection of its own to the same server, with the same trust as the web view, and says whether
// the certificate was the reason; the player is then told that, not "Connection failed".
//
// Outside the desktop app (a browser shows its own certificate errors) nothing is checked.
import { invoke, isDesktopShell } from "../capture/backend";

export type CertificateProblem =
  | "unknown-issuer"
  | "wrong-host"
  | "expired"
  | "not-yet-valid"
  | "revoked"
  | "insecure"
  | "unverified";

export type CertificateCheckAnswer =
  | { status: "trusted" }
  | { status: "untrusted"; host: string; problems: readonly string[] }
  | { status: "failed"; host: string; detail: string };

// Asks for the check of one address; null when it cannot be asked here.
export type CertificateChecker = (url: string) => Promise<CertificateCheckAnswer | null>;

export const CERTIFICATE_ERROR_TITLE = "Certificate error";
export const CERTIFICATE_ERROR_CODE = "CERTIFICATE_ERROR";

const PROBLEM_TEXTS: Record<CertificateProblem, string> = {
  "unknown-issuer": "it is not signed by a certificate authority this computer trusts",
  "wrong-host": "it was issued for another server name",
  expired: "it has expired",
  "not-yet-valid": "it is not valid yet (check this computer's date and time)",
  revoked: "it has been revoked",
  insecure: "it uses an algorithm that is no longer safe",
  unverified: "it could not be verified",
};

export function certificateErrorText(host: string, problems: readonly string[]): string {
  const known = problems.filter((p): p is CertificateProblem => p in PROBLEM_TEXTS);
  const reasons = (known.length > 0 ? known : (["unverified"] as CertificateProblem[])).map((p) => PROBLEM_TEXTS[p]);
  return (
    `The server ${host} showed a certificate this computer does not trust: ${reasons.join("; ")}. ` +
    "Nothing was sent to it. Check the server address; if it is right, the server's certificate must be fixed by whoever runs it."
  );
}

export function isTlsAddress(url: string): boolean {
  return /^(https|wss):\/\//i.test(url.trim());
}

function readAnswer(value: unknown): CertificateCheckAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const answer = value as { status?: unknown; host?: unknown; problems?: unknown; detail?: unknown };
  if (answer.status === "trusted") return { status: "trusted" };
  if (typeof answer.host !== "string") return null;
  if (answer.status === "untrusted" && Array.isArray(answer.problems))
    return { status: "untrusted", host: answer.host, problems: answer.problems.filter((p): p is string => typeof p === "string") };
  if (answer.status === "failed" && typeof answer.detail === "string")
    return { status: "failed", host: answer.host, detail: answer.detail };
  return null;
}

// The desktop backend's check. A backend without the command (an older one, or a platform that
// has none yet) answers with an error: nothing is known then.
export const backendCertificateChecker: CertificateChecker = async (url) => {
  if (!isDesktopShell()) return null;
  try {
    return readAnswer(await invoke<unknown>("check_server_certificate", { request: { url: url.trim() } }));
  } catch {
    return null;
  }
};

// The player's words for a failed connection to `url` when the server's certificate was the
// reason; null when it was not (or it cannot be told).
export async function certificateFailure(url: string, checker: CertificateChecker = backendCertificateChecker): Promise<string | null> {
  if (!isTlsAddress(url)) return null;
  const answer = await checker(url);
  return answer?.status === "untrusted" ? certificateErrorText(answer.host, answer.problems) : null;
}
