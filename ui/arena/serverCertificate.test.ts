import { afterEach, describe, expect, it, vi } from "vitest";
import { backendCertificateChecker, certificateErrorText, certificateFailure, type CertificateCheckAnswer } from "./serverCertificate";

const HOST = "arena.example.org:443";
const TAIL = "Nothing was sent to it. Check the server address; if it is right, the server's certificate must be fixed by whoever runs it.";

describe("the words for a refused certificate", () => {
  it.each([
    [["unknown-issuer"], "it is not signed by a certificate authority this computer trusts"],
    [["wrong-host"], "it was issued for another server name"],
    [["expired"], "it has expired"],
    [["not-yet-valid"], "it is not valid yet (check this computer's date and time)"],
    [["revoked"], "it has been revoked"],
    [["insecure"], "it uses an algorithm that is no longer safe"],
    [["unverified"], "it could not be verified"],
    [["unknown-issuer", "wrong-host"], "it is not signed by a certificate authority this computer trusts; it was issued for another server name"],
    // A reason this client does not know yet, or none: it could not be verified.
    [["some-new-reason"], "it could not be verified"],
    [[], "it could not be verified"],
  ])("%j", (problems, reasons) => {
    expect(certificateErrorText(HOST, problems)).toBe(`The server ${HOST} showed a certificate this computer does not trust: ${reasons}. ${TAIL}`);
  });
});

describe("certificateFailure", () => {
  const answering = (answer: CertificateCheckAnswer | null) => {
    const asked: string[] = [];
    return { asked, checker: async (url: string) => (asked.push(url), answer) };
  };

  it.each([
    ["https://arena.example.org", { status: "untrusted", host: HOST, problems: ["expired"] }, `The server ${HOST} showed a certificate this computer does not trust: it has expired. ${TAIL}`],
    ["wss://arena.example.org/api/rooms/r/ws", { status: "untrusted", host: HOST, problems: ["revoked"] }, `The server ${HOST} showed a certificate this computer does not trust: it has been revoked. ${TAIL}`],
    ["https://arena.example.org", { status: "trusted" }, null],
    ["https://arena.example.org", { status: "failed", host: HOST, detail: "Connection refused" }, null],
    ["https://arena.example.org", null, null],
  ] as const)("%s answered %j", async (url, answer, expected) => {
    const { asked, checker } = answering(answer);
    expect(await certificateFailure(url, checker)).toBe(expected);
    expect(asked).toEqual([url]);
  });

  it.each(["http://arena.example.org", "ws://127.0.0.1:8787", "", "arena.example.org"])("does not check %j", async (url) => {
    const { asked, checker } = answering({ status: "untrusted", host: HOST, problems: [] });
    expect(await certificateFailure(url, checker)).toBeNull();
    expect(asked).toEqual([]);
  });
});

describe("the desktop backend's check", () => {
  afterEach(() => {
    delete window.webkit;
  });

  const install = (answer: () => Promise<unknown>) => {
    const post = vi.fn(async (_message: unknown) => answer());
    window.webkit = { messageHandlers: { corvana: { postMessage: post as never } } };
    return post;
  };

  it("asks the backend with the address and reads its answer", async () => {
    const post = install(async () => ({ status: "untrusted", host: HOST, problems: ["wrong-host", 7] }));
    expect(await backendCertificateChecker(" https://arena.example.org ")).toEqual({ status: "untrusted", host: HOST, problems: ["wrong-host"] });
    expect(post).toHaveBeenCalledWith({ command: "check_server_certificate", args: { request: { url: "https://arena.example.org" } } });
  });

  it.each([
    ["a backend without the command", async () => Promise.reject(new Error("unknown command check_server_certificate"))],
    ["an answer it cannot read", async () => ({ status: "untrusted" })],
    ["no answer", async () => null],
  ])("knows nothing from %s", async (_case, answer) => {
    install(answer);
    expect(await backendCertificateChecker("https://arena.example.org")).toBeNull();
  });

  it("is not asked outside the desktop app", async () => {
    expect(await backendCertificateChecker("https://arena.example.org")).toBeNull();
  });
});
