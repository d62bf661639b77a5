import { useCallback, useEffect, useRef, useState } from "react";
import type { ArenaApiClient } from "../../arena/apiClient";
import {
  buildFeedbackReport,
  clientPlatform,
  EMPTY_FEEDBACK_FORM,
  feedbackError,
  type FeedbackFormState,
} from "./feedbackReport";

export const FEEDBACK_SENT = "送信しました";
export const FEEDBACK_FAILED = "送信に失敗しました";

export interface FeedbackNotice {
  kind: "success" | "error";
  text: string;
}

export interface FeedbackOptions {
  apiClient: Pick<ArenaApiClient, "sendFeedback">;
  apiBaseUrl: string;
  now?: () => Date;
}

// The feedback form's state, owned by the screen that opens it so that unsent text survives
// closing and reopening the dialog for as long as that screen is shown.
export function useFeedback({ apiClient, apiBaseUrl, now = () => new Date() }: FeedbackOptions) {
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<FeedbackFormState>(EMPTY_FEEDBACK_FORM);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState<FeedbackNotice | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const show = useCallback(() => {
    setError(null);
    setNotice(null);
    setOpen(true);
  }, []);

  const close = useCallback(() => setOpen(false), []);

  const change = useCallback((patch: Partial<FeedbackFormState>) => {
    setForm((current) => ({ ...current, ...patch }));
    setError(null);
  }, []);

  const send = useCallback(async () => {
    const problem = feedbackError(form);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setError(null);
    setNotice(null);
    setSending(true);
    try {
      await apiClient.sendFeedback(apiBaseUrl, buildFeedbackReport(form, clientPlatform(), now()));
      if (!mounted.current) return;
      setForm(EMPTY_FEEDBACK_FORM);
      setOpen(false);
      setNotice({ kind: "success", text: FEEDBACK_SENT });
    } catch {
      // The server's own message is not shown: a player can do nothing with it.
      if (!mounted.current) return;
      setNotice({ kind: "error", text: FEEDBACK_FAILED });
      setError(FEEDBACK_FAILED);
    } finally {
      if (mounted.current) setSending(false);
    }
  }, [apiClient, apiBaseUrl, form, now]);

  return { open, form, error, sending, notice, show, close, change, send };
}

export type FeedbackController = ReturnType<typeof useFeedback>;
