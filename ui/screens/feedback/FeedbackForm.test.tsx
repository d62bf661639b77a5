import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ArenaApiClient, WorkerApiError } from "../../arena/apiClient";
import { createDocumentStorage } from "../../persistence/documentStorage";
import { parseLaunchConfig } from "../../persistence/launchConfig";
import { SETTINGS_KEY } from "../../persistence/settings";
import { SettingsStore } from "../../persistence/settingsStore";
import { SettingsScreen, type SettingsScreenProps } from "../settings/SettingsScreen";

// The form is opened from the settings screen, which owns its state; the screen is rendered whole.

const API = "http://127.0.0.1:9";

function setup(sendFeedback: SettingsScreenProps["apiClient"]["sendFeedback"], apiBaseUrl = API) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify({ apiBaseUrl, displayName: "DJ" }));
  const store = new SettingsStore({ launch: parseLaunchConfig(""), storage: createDocumentStorage(null) });
  const apiClient = { sendFeedback: vi.fn(sendFeedback) };
  const view = render(
    <SettingsScreen
      settingsStore={store}
      roomJoined={false}
      onNavigateToLobby={() => {}}
      watcher={{ start: async () => {} }}
      commands={{
        pickDirectory: async () => null,
        validateSourceDirectory: async () => ({ missingPaths: [] }),
        getPlayerKey: async () => "public-key",
        exportPlayerKey: async () => "",
        importPlayerKey: async () => "public-key",
      }}
      apiClient={apiClient}
      playPreview={async () => undefined}
    />,
  );
  return { apiClient, view };
}

const open = () => fireEvent.click(screen.getByRole("button", { name: "フィードバックを送信" }));
const dialog = () => screen.queryByRole("dialog");
const input = (name: string) => screen.getByTestId(`feedback-${name}`) as HTMLInputElement | HTMLTextAreaElement;
const fill = (name: string, value: string) => fireEvent.change(input(name), { target: { value } });
const send = () => act(async () => fireEvent.click(within(dialog()!).getByRole("button", { name: "送信" })));
const cancel = () => fireEvent.click(within(dialog()!).getByRole("button", { name: "キャンセル" }));
const notice = () => screen.queryByTestId("settings-feedback-notice");

afterEach(() => {
  localStorage.clear();
});

describe("feedback form", () => {
  it("sends a bug report with the summary only when steps and supplement are blank, then empties and closes", async () => {
    const { apiClient } = setup(async () => ({ ok: true }));
    open();
    expect(within(dialog()!).getByText("フィードバック送信", { selector: "h2" })).toBeTruthy();
    expect(input("category").value).toBe("bug");
    expect(dialog()!.textContent).toContain("個人情報、join code、表示名、ローカルファイルパスは入力しないでください。");
    fill("title", "  Save button stuck ");
    fill("summary", " Nothing happens ");
    fill("steps", "   ");

    await send();

    expect(apiClient.sendFeedback).toHaveBeenCalledTimes(1);
    const [baseUrl, report] = apiClient.sendFeedback.mock.calls[0]!;
    expect(baseUrl).toBe(API);
    expect(report).toEqual({
      category: "bug",
      title: "Save button stuck",
      body: { summary: "Nothing happens" },
      client: { appVersion: "1.0.0", platform: expect.any(String), screen: "SettingsScreen", sentAt: expect.any(String) },
    });
    expect(Number.isNaN(Date.parse((report as { client: { sentAt: string } }).client.sentAt))).toBe(false);
    expect(dialog()).toBeNull();
    expect(notice()?.textContent).toBe("送信しました");
    expect(notice()?.dataset.kind).toBe("success");

    open();
    expect(notice()).toBeNull();
    expect([input("category").value, input("title").value, input("summary").value]).toEqual(["bug", "", ""]);
  });

  it("keeps unsent text across cancel and reopen, and across switching the category", () => {
    setup(async () => ({}));
    open();
    fill("title", "Idea");
    fill("summary", "A crash");
    fill("category", "feature");
    expect(screen.queryByTestId("feedback-summary")).toBeNull();
    expect(screen.getByText("困っていること")).toBeTruthy();
    fill("problem", "Slow");
    cancel();
    expect(dialog()).toBeNull();

    open();
    expect([input("category").value, input("title").value, input("problem").value]).toEqual(["feature", "Idea", "Slow"]);
    fill("category", "bug");
    expect(input("summary").value).toBe("A crash");
  });

  it("sends only the fields of the chosen category", async () => {
    const { apiClient } = setup(async () => ({}));
    open();
    fill("summary", "bug text");
    fill("category", "other");
    fill("title", "Hello");
    fill("content", "Thanks");
    await send();
    expect(apiClient.sendFeedback.mock.calls[0]![1]).toMatchObject({ category: "other", body: { content: "Thanks" } });
    expect(Object.keys((apiClient.sendFeedback.mock.calls[0]![1] as { body: object }).body)).toEqual(["content"]);
  });

  it("refuses an invalid form without sending, and clears the message on the next change", async () => {
    const { apiClient } = setup(async () => ({}));
    open();
    fill("title", "   ");
    fill("summary", "text");
    await send();
    expect(screen.getByTestId("feedback-error").textContent).toBe("件名は必須です。");
    expect(apiClient.sendFeedback).not.toHaveBeenCalled();
    expect(dialog()).not.toBeNull();

    fill("title", "T");
    expect(screen.queryByTestId("feedback-error")).toBeNull();
  });

  it("takes a title of 100 characters and refuses the 101st", () => {
    setup(async () => ({}));
    open();
    fill("title", "a".repeat(100));
    expect(input("title").value).toHaveLength(100);
    fill("title", "a".repeat(101));
    expect(input("title").value).toHaveLength(100);
  });

  it("shows the same failure texts whatever the server says, keeping the text", async () => {
    setup(async () => Promise.reject(new WorkerApiError("Rate limit exceeded for 10.0.0.1", 429)));
    open();
    fill("title", "T");
    fill("summary", "S");
    await send();

    expect(screen.getByTestId("feedback-error").textContent).toBe("送信に失敗しました");
    expect(notice()?.textContent).toBe("送信に失敗しました");
    expect(notice()?.dataset.kind).toBe("error");
    expect(document.body.textContent).not.toContain("Rate limit");
    expect([input("title").value, input("summary").value]).toEqual(["T", "S"]);
  });

  it("disables both buttons and reads 送信中... while sending", async () => {
    let finish: () => void = () => {};
    setup(() => new Promise((resolve) => (finish = () => resolve({}))));
    open();
    fill("title", "T");
    fill("summary", "S");
    await send();

    const buttons = within(dialog()!).getAllByRole("button") as HTMLButtonElement[];
    expect(buttons.map((button) => [button.textContent, button.disabled])).toEqual([
      ["キャンセル", true],
      ["送信中...", true],
    ]);
    await act(async () => finish());
    expect(dialog()).toBeNull();
  });

  it("clears the last notice when the form is opened again", async () => {
    setup(async () => Promise.reject(new TypeError("Failed to fetch")));
    open();
    fill("title", "T");
    fill("summary", "S");
    await send();
    cancel();
    expect(notice()?.textContent).toBe("送信に失敗しました");
    open();
    expect(notice()).toBeNull();
    expect(screen.queryByTestId("feedback-error")).toBeNull();
  });
});

describe("feedback over HTTP", () => {
  let server: Server | null = null;
  afterEach(async () => {
    await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
    server = null;
  });

  it("posts the report as JSON to /api/feedback of the saved server", async () => {
    const received: { method?: string; url?: string; type?: string; body: string }[] = [];
    server = createServer((request: IncomingMessage, response) => {
      let body = "";
      request.setEncoding("utf8");
      request.on("data", (chunk: string) => (body += chunk));
      request.on("end", () => {
        received.push({ method: request.method, url: request.url, type: request.headers["content-type"], body });
        response.writeHead(201, { "content-type": "application/json" }).end('{"ok":true}');
      });
    });
    await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    const client = new ArenaApiClient();
    setup((baseUrl, report) => client.sendFeedback(baseUrl, report), base);

    open();
    fill("category", "feature");
    fill("title", "日本語の件名");
    fill("problem", "困る");
    fill("proposal", "直して");
    await send();
    await vi.waitFor(() => expect(notice()?.textContent).toBe("送信しました"));

    expect(received).toHaveLength(1);
    const [request] = received;
    expect([request!.method, request!.url, request!.type]).toEqual(["POST", "/api/feedback", "application/json; charset=utf-8"]);
    const parsed = JSON.parse(request!.body) as Record<string, unknown>;
    expect(Object.keys(parsed)).toEqual(["category", "title", "body", "client"]);
    expect(parsed).toMatchObject({ category: "feature", title: "日本語の件名", body: { problem: "困る", proposal: "直して" } });
    expect(Object.keys(parsed.client as object)).toEqual(["appVersion", "platform", "screen", "sentAt"]);
  });
});
