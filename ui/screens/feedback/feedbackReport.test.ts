import { describe, expect, it } from "vitest";
import {
  buildFeedbackReport,
  clientPlatform,
  EMPTY_FEEDBACK_FORM,
  feedbackError,
  type FeedbackFormState,
} from "./feedbackReport";
import { limitedEdit } from "./textLimit";

const form = (patch: Partial<FeedbackFormState>): FeedbackFormState => ({ ...EMPTY_FEEDBACK_FORM, ...patch });
const chars = (n: number, c = "あ") => c.repeat(n);

describe("feedbackError", () => {
  const bug = { category: "bug" as const, title: "Title", summary: "Crash" };
  const feature = { category: "feature" as const, title: "Title", problem: "P", proposal: "Q" };
  const other = { category: "other" as const, title: "Title", content: "C" };

  it.each([
    ["a title of blanks only", { ...bug, title: "   " }, "件名は必須です。"],
    ["a title of 101 characters", { ...bug, title: chars(101) }, "件名は100文字以内で入力してください。"],
    ["the title before the category's fields", { ...bug, title: "", summary: "" }, "件名は必須です。"],
    ["a missing summary", { ...bug, summary: " \n " }, "何が起きましたか？は必須です。"],
    ["a long summary", { ...bug, summary: chars(2001) }, "何が起きましたか？は2000文字以内で入力してください。"],
    ["long steps", { ...bug, steps: chars(2001) }, "その前に何をしていましたか？は2000文字以内で入力してください。"],
    ["a long supplement", { ...bug, supplement: chars(2001) }, "補足は2000文字以内で入力してください。"],
    ["a missing problem before a long proposal", { ...feature, problem: "", proposal: chars(2001) }, "困っていることは必須です。"],
    ["a missing proposal before a long problem", { ...feature, proposal: "", problem: chars(2001) }, "こうしてほしいは必須です。"],
    ["a long problem", { ...feature, problem: chars(2001) }, "困っていることは2000文字以内で入力してください。"],
    ["a long proposal", { ...feature, proposal: chars(2001) }, "こうしてほしいは2000文字以内で入力してください。"],
    ["missing content", { ...other, content: "" }, "内容は必須です。"],
    ["long content", { ...other, content: chars(3001) }, "内容は3000文字以内で入力してください。"],
  ])("refuses %s", (_case, patch, message) => {
    expect(feedbackError(form(patch))).toBe(message);
  });

  it.each([
    ["a bug report at every limit", { ...bug, title: chars(100), summary: chars(2000), steps: chars(2000), supplement: chars(2000) }],
    ["limits counted after trimming", { ...bug, title: ` ${chars(100)} ` }],
    ["limits counted in characters, not UTF-16 units", { ...bug, title: chars(100, "😀") }],
    ["a feature request, the bug fields being empty", feature],
    ["another message at 3000 characters", { ...other, content: chars(3000) }],
  ])("accepts %s", (_case, patch) => {
    expect(feedbackError(form(patch))).toBeNull();
  });
});

describe("buildFeedbackReport", () => {
  const now = new Date("2026-12-15T12:34:56.789Z");
  const filled = form({
    title: "  Title  ",
    summary: " what ",
    steps: "  ",
    supplement: "",
    problem: " problem ",
    proposal: " proposal ",
    content: " content ",
  });

  it.each([
    ["bug", { summary: "what" }],
    ["feature", { problem: "problem", proposal: "proposal" }],
    ["other", { content: "content" }],
  ] as const)("sends only the %s fields, trimmed", (category, body) => {
    const report = buildFeedbackReport({ ...filled, category }, "linux", now);
    expect(JSON.stringify(report)).toBe(
      JSON.stringify({
        category,
        title: "Title",
        body,
        client: { appVersion: "1.0.0", platform: "linux", screen: "SettingsScreen", sentAt: "2026-12-15T12:34:56.789Z" },
      }),
    );
  });

  it("keeps steps and a supplement, in that order, when they are given", () => {
    const report = buildFeedbackReport({ ...filled, steps: " opened ", supplement: " once " }, "windows", now);
    expect(JSON.stringify(report.body)).toBe('{"summary":"what","steps":"opened","supplement":"once"}');
  });
});

describe("clientPlatform", () => {
  it.each([
    [{ userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0" }, "windows"],
    [{ userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15" }, "macos"],
    [{ userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)" }, "linux"],
    [{ userAgentData: { platform: "Windows" }, userAgent: "" }, "windows"],
    [{ userAgent: "SomethingElse/1.0" }, "unknown"],
    [{}, "unknown"],
  ])("%j runs on %s", (nav, platform) => {
    expect(clientPlatform(nav)).toBe(platform);
  });
});

describe("limitedEdit", () => {
  it.each([
    ["", "abcdef", 6, "abcdef"],
    ["abcdef", "abcdefg", 6, "abcdef"],
    ["abcdefgh", "abcdefg", 6, "abcdefg"],
    ["abcdefg", "abcdefX", 6, "abcdefX"],
    ["", "😀😀", 2, "😀😀"],
  ])("%j edited to %j with limit %d gives %j", (current, next, limit, kept) => {
    expect(limitedEdit(current, next, limit)).toBe(kept);
  });
});
