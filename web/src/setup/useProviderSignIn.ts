import { useCallback, useEffect, useRef, useState } from "react";
import { useDaemon, type JsonObject } from "../core/daemonClient";
import { usePtyViews } from "../terminal/PtyViewProvider";
import { PROVIDER_CATALOG } from "./providers";
import { READER_SIZE, readPane, type PaneAt } from "./readPane";
import { findSignInLink, mergeLink, parseSignInPrompt } from "./signInText";

export type SignInPhase =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "waiting"; terminal: string }
  | { kind: "choose"; terminal: string; question: string; choices: { n: string; label: string }[] }
  | { kind: "code"; terminal: string; prompt: string }
  | { kind: "checking"; terminal: string }
  | { kind: "done"; terminal: string }
  | { kind: "failed"; terminal: string | null; message: string };

export interface Pane {
  terminal: string;
  at: PaneAt;
}

export const CHECK_EVERY_MS = 3_000;
export const DONE_SHOWN_MS = 2_500;

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

function terminalOf(phase: SignInPhase): string | null {
  return "terminal" in phase ? phase.terminal : null;
}


export interface SignInOptions {
  provider: string;
  loginContext?: JsonObject;
  check: () => Promise<boolean>;
  onDone?: (signedIn: boolean) => void;
  onActive?: (active: boolean) => void;
  details?: boolean;
}

/** Follows a provider's sign-in pane: its link, its questions, and a check until the provider is signed in. */
export function useProviderSignIn({
  provider,
  loginContext,
  check,
  onDone,
  onActive,
  details = true,
}: SignInOptions) {
  const client = useDaemon();
  const views = usePtyViews();
  const name = PROVIDER_CATALOG[provider]?.name ?? provider;
  const [phase, setPhaseState] = useState<SignInPhase>({ kind: "idle" });
  const [link, setLink] = useState<string | null>(null);
  const [pane, setPane] = useState<Pane | null>(null);
  const phaseRef = useRef(phase);
  const generation = useRef(0);
  const settled = useRef(false);
  const inFlight = useRef<Promise<boolean> | null>(null);
  const readerSize = useRef<{ cols: number; rows: number } | null>(null);
  const reader = useRef<{ resize: (cols: number, rows: number) => void; close: () => void } | null>(null);
  const latest = useRef({ check, onDone, onActive, loginContext });
  useEffect(() => {
    latest.current = { check, onDone, onActive, loginContext };
  });

  const setPhase = useCallback((next: SignInPhase) => {
    phaseRef.current = next;
    setPhaseState(next);
  }, []);

  const status = views?.status;
  const usable = typeof status === "object" && status.kind === "ready";
  const opener = usable && views ? views.open : null;

  const runCheck = useCallback((): Promise<boolean> => {
    if (!inFlight.current) {
      const mine = latest.current
        .check()
        .catch(() => false)
        .finally(() => {
          if (inFlight.current === mine) inFlight.current = null;
        });
      inFlight.current = mine;
    }
    return inFlight.current;
  }, []);

  const settle = useCallback(
    (signedIn: boolean, terminal: string) => {
      settled.current = true;
      if (signedIn) {
        setPane(null);
        setPhase({ kind: "done", terminal });
      } else {
        const tail = details
          ? " What it said is in the details."
          : " The browser's sign-in didn't finish, or it signed in to another account.";
        setPhase({ kind: "failed", terminal, message: `${name} still isn't signed in.${tail}` });
      }
      latest.current.onDone?.(signedIn);
    },
    [details, name, setPhase],
  );

  const checkNow = useCallback(
    async (terminal: string, interactive: boolean) => {
      if (settled.current) return;
      const mine = generation.current;
      if (interactive) setPhase({ kind: "checking", terminal });
      const joined = inFlight.current !== null;
      let answer = await runCheck();
      if (mine !== generation.current || settled.current) return;
      if (interactive && joined && !answer) {
        answer = await runCheck();
        if (mine !== generation.current || settled.current) return;
      }
      if (!interactive && !answer) return;
      settle(answer, terminal);
    },
    [runCheck, settle, setPhase],
  );

  const start = useCallback(
    (restart = false) => {
      const mine = ++generation.current;
      setPhase({ kind: "starting" });
      setLink(null);
      setPane(null);
      settled.current = false;
      inFlight.current = null;
      client.providerLogin(provider, undefined, restart, latest.current.loginContext ?? {}).then(
        (answer) => {
          if (mine !== generation.current) return;
          const terminal = String(answer.terminal);
          setPhase({ kind: "waiting", terminal });
          setPane({ terminal, at: { server: answer.server ?? null, target: String(answer.target) } });
        },
        (reason: unknown) => {
          if (mine === generation.current) setPhase({ kind: "failed", terminal: null, message: messageOf(reason) });
        },
      );
    },
    [client, provider, setPhase],
  );

  // The reader: each new screen may show a link, a choice or a code prompt.
  useEffect(() => {
    if (!pane || !opener) return;
    const mine = generation.current;
    const handle = readPane(
      opener,
      pane.at,
      (text) => {
        if (mine !== generation.current) return;
        const found = findSignInLink(text);
        if (found) setLink((before) => mergeLink(before, found));
        const now = phaseRef.current;
        if (now.kind !== "waiting" && now.kind !== "choose" && now.kind !== "code") return;
        const prompt = parseSignInPrompt(text);
        if (prompt?.kind === "choose") setPhase({ kind: "choose", terminal: pane.terminal, question: prompt.question, choices: prompt.choices });
        else if (prompt?.kind === "code") setPhase({ kind: "code", terminal: pane.terminal, prompt: prompt.prompt });
        else if (now.kind !== "waiting") setPhase({ kind: "waiting", terminal: pane.terminal });
      },
      (error) => {
        if (mine !== generation.current) return;
        if (error === undefined) void checkNow(pane.terminal, true);
        else if (!settled.current) setPhase({ kind: "failed", terminal: pane.terminal, message: error });
      },
      readerSize.current ?? READER_SIZE,
    );
    reader.current = handle;
    return () => {
      handle.close();
      if (reader.current === handle) reader.current = null;
    };
  }, [pane, opener, checkNow, setPhase]);

  // In a build whose views can't show panes, the sign-in can't be followed; the check may still settle it.
  const unusableMessage = typeof status === "object" && status.kind === "unusable" ? status.message : null;
  useEffect(() => {
    if (!pane || unusableMessage === null || settled.current) return;
    if (phaseRef.current.kind === "waiting") {
      setPhase({ kind: "failed", terminal: pane.terminal, message: `The app can't follow ${name}'s sign-in: ${unusableMessage}` });
    }
  }, [pane, unusableMessage, name, setPhase]);

  // The background check, every few seconds after the previous one has finished.
  useEffect(() => {
    if (!pane) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const next = () => {
      timer = setTimeout(() => {
        void checkNow(pane.terminal, false).finally(() => {
          if (!stopped && !settled.current) next();
        });
      }, CHECK_EVERY_MS);
    };
    next();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [pane, checkNow]);

  useEffect(() => {
    if (phase.kind !== "done") return;
    const timer = setTimeout(() => setPhase({ kind: "idle" }), DONE_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [phase, setPhase]);

  useEffect(() => {
    latest.current.onActive?.(phase.kind !== "idle");
  }, [phase.kind]);

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const answer = useCallback(
    async (terminal: string, text: string): Promise<boolean> => {
      const mine = generation.current;
      const asked = phaseRef.current;
      try {
        await client.terminalInput(terminal, text);
        if (mine !== generation.current) return false;
        // A fast pane may already show its next question; only the question answered gives way to waiting.
        if (phaseRef.current === asked) setPhase({ kind: "waiting", terminal });
        return true;
      } catch (reason) {
        if (mine === generation.current) setPhase({ kind: "failed", terminal, message: messageOf(reason) });
        return false;
      }
    },
    [client, setPhase],
  );

  const cancel = useCallback(() => {
    generation.current += 1;
    setPane(null);
    settled.current = true;
    setPhase({ kind: "idle" });
  }, [setPhase]);

  const fitReader = useCallback((size: { cols: number; rows: number } | null) => {
    readerSize.current = size;
    const target = size ?? READER_SIZE;
    reader.current?.resize(target.cols, target.rows);
  }, []);

  return {
    client,
    name,
    phase,
    link,
    pane,
    views: usable ? views : null,
    start,
    answer,
    cancel,
    fitReader,
    terminal: terminalOf(phase),
  };
}
