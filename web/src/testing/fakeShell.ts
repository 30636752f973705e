// A stand-in for the native message handler, shared by page tests.

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: FakeCall[];
  /** Answer a command with a value (or a function of the arguments); a thrown string becomes `{err}`. */
  on(cmd: string, answer: Answer | unknown): void;
  /** Sends channel events as the native side would. */
  emit(channel: number, ...events: unknown[]): void;
  broadcast(event: string, payload: unknown): void;
  uninstall(): void;
}

export function installFakeShell(): FakeShell {
  const answers = new Map<string, Answer>();
  const calls: FakeCall[] = [];
  window.webkit = {
    messageHandlers: {
      vostrel: {
        postMessage: async (text) => {
          const message = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
          const { cmd, args } = message;
          calls.push({ cmd, args });
          const answer = answers.get(cmd);
          if (!answer) return JSON.stringify({ err: `unknown command ${cmd}` });
          try {
            return JSON.stringify({ ok: await answer(args) });
          } catch (reason) {
            return JSON.stringify({ err: String(reason) });
          }
        },
      },
    },
  };
  return {
    calls,
    on(cmd, answer) {
      answers.set(cmd, typeof answer === "function" ? (answer as Answer) : () => answer);
    },
    emit(channel, ...events) {
      window.__vostrel_deliver?.(JSON.stringify(events.map((event) => ({ channel, event }))));
    },
    broadcast(event, payload) {
      window.__vostrel_deliver?.(JSON.stringify([{ event, payload }]));
    },
    uninstall() {
      delete window.webkit;
    },
  };
}

/** An empty inbox, the debug relay off and no usage readings. */
const QUIET_ENGINE: Record<string, unknown> = {
  "/v1/inbox": [],
  "/v1/debug": { staff: false, enabled: false },
  "/v1/usage": { providers: [], near: [] },
};

/**
 * Answers what the app asks of the native side as it starts: `daemon_request` by path from `bodies` over a
 * quiet engine (404 for the rest), the event stream, the terminal's status and the app update status.
 */
export function answerAppStart(shell: FakeShell, bodies: Record<string, unknown>): void {
  const answers = { ...QUIET_ENGINE, ...bodies };
  shell.on("daemon_request", (args: Record<string, unknown>) => {
    const body = answers[args.path as string];
    return body === undefined ? { status: 404, body: "" } : { status: 200, body: JSON.stringify(body) };
  });
  shell.on("daemon_stream_open", 0);
  shell.on("daemon_stream_send", null);
  shell.on("pty_view_status", { kind: "unusable", message: "no tmux" });
  shell.on("plugin:event|listen", null);
  shell.on("app_update_status", { version: "0.1.0", automatic: false, pending: null, updated: null, last_checked: null, checking: false });
}
