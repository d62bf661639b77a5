// The feedback form's fields, its validation rules and the report it posts to the arena server.

import { characterCount } from "./textLimit";

export type FeedbackCategory = "bug" | "feature" | "other";

export interface FeedbackFormState {
  category: FeedbackCategory;
  title: string;
  summary: string;
  steps: string;
  supplement: string;
  problem: string;
  proposal: string;
  content: string;
}

export type FeedbackTextField = Exclude<keyof FeedbackFormState, "category">;

export const EMPTY_FEEDBACK_FORM: FeedbackFormState = {
  category: "bug",
  title: "",
  summary: "",
  steps: "",
  supplement: "",
  problem: "",
  proposal: "",
  content: "",
};

export const FEEDBACK_CATEGORIES: readonly { id: FeedbackCategory; label: string }[] = [
  { id: "bug", label: "不具合報告" },
  { id: "feature", label: "改善要望" },
  { id: "other", label: "その他" },
];

export interface FeedbackFieldDescription {
  field: FeedbackTextField;
  label: string;
  // The most characters the field takes, typed or pasted.
  limit: number;
}

export const TITLE_FIELD: FeedbackFieldDescription = { field: "title", label: "件名", limit: 100 };

// The text areas shown for each category, in order. Fields of the other categories keep their
// text while hidden but are not sent.
export const CATEGORY_FIELDS: Record<FeedbackCategory, readonly FeedbackFieldDescription[]> = {
  bug: [
    { field: "summary", label: "何が起きましたか？", limit: 2000 },
    { field: "steps", label: "その前に何をしていましたか？（任意）", limit: 2000 },
    { field: "supplement", label: "補足（任意）", limit: 2000 },
  ],
  feature: [
    { field: "problem", label: "困っていること", limit: 2000 },
    { field: "proposal", label: "こうしてほしい", limit: 2000 },
  ],
  other: [{ field: "content", label: "内容", limit: 3000 }],
};

export const APP_VERSION: string = __APP_VERSION__;
export const FEEDBACK_SCREEN = "SettingsScreen";

export type ClientPlatform = "windows" | "macos" | "linux" | "unknown";

export interface FeedbackReport {
  category: FeedbackCategory;
  title: string;
  body: Record<string, string>;
  client: { appVersion: string; platform: ClientPlatform; screen: string; sentAt: string };
}

type Rule = [broken: (form: FeedbackFormState) => boolean, message: string];

const longerThan = (field: FeedbackTextField, limit: number) => (form: FeedbackFormState) =>
  characterCount(form[field].trim()) > limit;
const blank = (field: FeedbackTextField) => (form: FeedbackFormState) => form[field].trim() === "";

const TITLE_RULES: readonly Rule[] = [
  [blank("title"), "件名は必須です。"],
  [longerThan("title", 100), "件名は100文字以内で入力してください。"],
];

const CATEGORY_RULES: Record<FeedbackCategory, readonly Rule[]> = {
  bug: [
    [blank("summary"), "何が起きましたか？は必須です。"],
    [longerThan("summary", 2000), "何が起きましたか？は2000文字以内で入力してください。"],
    [longerThan("steps", 2000), "その前に何をしていましたか？は2000文字以内で入力してください。"],
    [longerThan("supplement", 2000), "補足は2000文字以内で入力してください。"],
  ],
  feature: [
    [blank("problem"), "困っていることは必須です。"],
    [blank("proposal"), "こうしてほしいは必須です。"],
    [longerThan("problem", 2000), "困っていることは2000文字以内で入力してください。"],
    [longerThan("proposal", 2000), "こうしてほしいは2000文字以内で入力してください。"],
  ],
  other: [
    [blank("content"), "内容は必須です。"],
    [longerThan("content", 3000), "内容は3000文字以内で入力してください。"],
  ],
};

// The message of the first rule the form breaks, or null when it can be sent.
export function feedbackError(form: FeedbackFormState): string | null {
  for (const [broken, message] of [...TITLE_RULES, ...CATEGORY_RULES[form.category]]) {
    if (broken(form)) return message;
  }
  return null;
}

function reportBody(form: FeedbackFormState): Record<string, string> {
  switch (form.category) {
    case "bug": {
      const body: Record<string, string> = { summary: form.summary.trim() };
      const steps = form.steps.trim();
      const supplement = form.supplement.trim();
      if (steps !== "") body.steps = steps;
      if (supplement !== "") body.supplement = supplement;
      return body;
    }
    case "feature":
      return { problem: form.problem.trim(), proposal: form.proposal.trim() };
    case "other":
      return { content: form.content.trim() };
  }
}

export function buildFeedbackReport(form: FeedbackFormState, platform: ClientPlatform, now: Date): FeedbackReport {
  return {
    category: form.category,
    title: form.title.trim(),
    body: reportBody(form),
    client: { appVersion: APP_VERSION, platform, screen: FEEDBACK_SCREEN, sentAt: now.toISOString() },
  };
}

interface NavigatorLike {
  userAgent?: string;
  platform?: string;
  userAgentData?: { platform?: string };
}

// The operating system the window runs on, from what the web view tells about itself.
export function clientPlatform(nav: NavigatorLike | undefined = globalThis.navigator): ClientPlatform {
  const text = [nav?.userAgentData?.platform, nav?.platform, nav?.userAgent].filter(Boolean).join(" ");
  if (/windows|win32|win64/i.test(text)) return "windows";
  if (/mac ?os|macintosh|macintel/i.test(text)) return "macos";
  if (/linux|x11/i.test(text)) return "linux";
  return "unknown";
}
