import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { DaemonError, type DaemonClient } from "../../core/daemonClient";
import { normalizeDiffFile, type DiffAnswer, type DiffFile } from "./diffModel";

export interface SessionDiff {
  diff: DiffAnswer | null;
  files: DiffFile[];
  error: string | null;
  notReady: string[] | null;
  reload: () => void;
  /** Counts the answers, failures included, so a retry can follow one failure after another. */
  answers: number;
}

export function useSessionDiff(client: DaemonClient, session: string): SessionDiff {
  const [diff, setDiff] = useState<DiffAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notReady, setNotReady] = useState<string[] | null>(null);
  const [count, setCount] = useState(0);
  const [answers, setAnswers] = useState(0);
  const latest = useRef(0);

  useEffect(() => {
    const number = ++latest.current;
    client.sessionDiff(session).then(
      (answer) => {
        if (number !== latest.current) return;
        setAnswers((n) => n + 1);
        setDiff((answer ?? {}) as DiffAnswer);
        setError(null);
        setNotReady(null);
      },
      (reason: unknown) => {
        if (number !== latest.current) return;
        setAnswers((n) => n + 1);
        if (reason instanceof DaemonError && reason.code === "not_ready") {
          setNotReady(reason.reasons && reason.reasons.length > 0 ? reason.reasons.map(String) : [reason.message]);
        } else {
          setError(reason instanceof Error ? reason.message : String(reason));
        }
      },
    );
    return () => {
      latest.current += 1;
    };
  }, [client, session, count]);

  const files = useMemo(() => (Array.isArray(diff?.files) ? diff.files.map(normalizeDiffFile) : []), [diff]);
  const reload = useCallback(() => setCount((n) => n + 1), []);
  return { diff, files, error, notReady, reload, answers };
}
