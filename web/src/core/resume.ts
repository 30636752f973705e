import { useCallback, useState } from "react";
import { DaemonError, type DaemonClient, type Preflight } from "./daemonClient";

export interface Notice {
  text: string;
  failed: boolean;
}

export interface ResumeState {
  resume: () => Promise<void>;
  busy: boolean;
  notice: Notice | null;
  preflight: Preflight | null;
  setPreflight: (preflight: Preflight | null) => void;
  attempt: number;
}

/** Continues a session, or keeps what its provider asks for first. */
export function useResumeSession(client: DaemonClient | null, root: string, reload: () => Promise<unknown>, onSuccess?: () => void): ResumeState {
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [preflight, setPreflight] = useState<Preflight | null>(null);
  const [attempt, setAttempt] = useState(0);

  const resume = useCallback(async () => {
    if (!client) return;
    setBusy(true);
    setNotice(null);
    try {
      const answer = (await client.continueSession(root)) as { state?: unknown; notes?: unknown };
      setPreflight(null);
      const notes = Array.isArray(answer?.notes) ? answer.notes.map((note: { text?: unknown }) => String(note?.text ?? "")).filter(Boolean) : [];
      setNotice({ text: notes.length > 0 ? notes.join(" ") : `Session ${String(answer?.state ?? "")}.`, failed: false });
      setAttempt((n) => n + 1);
      onSuccess?.();
    } catch (reason) {
      if (reason instanceof DaemonError && reason.preflight) setPreflight(reason.preflight);
      else setNotice({ text: reason instanceof Error ? reason.message : String(reason), failed: true });
    }
    setBusy(false);
    await reload().catch(() => undefined);
  }, [client, root, reload, onSuccess]);

  return { resume, busy, notice, preflight, setPreflight, attempt };
}
