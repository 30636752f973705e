import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DaemonContext, type DaemonClient } from "../core/daemonClient";
import { fakeDaemon } from "../testing/fakeDaemon";
import { headlessTerminal, readPane, type ViewCallbacks, type ViewOpener } from "./readPane";
import { findSignInLink, mergeLink, parseSignInPrompt } from "./signInText";
import { terminalText } from "./terminalText";
import { CHECK_EVERY_MS, useProviderSignIn } from "./useProviderSignIn";
import { ProviderSignIn } from "./ProviderSignIn";
import { ProviderSignInStep } from "./onboardingSteps";
import { PtyViewContext, type PtyViews } from "../terminal/PtyViewProvider";

afterEach(() => vi.useRealTimers());

describe("parseSignInPrompt", () => {
  it.each([
    [
      "a numbered choice under its question",
      "Welcome\nSelect a sign-in method\n❯ 1. Browser (recommended)\n  2) Device code",
      { kind: "choose", question: "Select a sign-in method", choices: [{ n: "1", label: "Browser" }, { n: "2", label: "Device code" }] },
    ],
    ["one numbered line is no choice", "Which way do you sign in?\n1. Browser", null],
    ["a code prompt", "Open the link\nEnter the code:", { kind: "code", prompt: "Enter the code:" }],
    ["a paste prompt", "Paste the authorization code here >", { kind: "code", prompt: "Paste the authorization code here >" }],
    ["a choice without a question falls to the code test", "1. yes\n2. no", null],
    ["plain text", "Signing in…", null],
  ])("%s", (_name, text, expected) => {
    expect(parseSignInPrompt(text)).toEqual(expected);
  });

  it("reads only the last 12 lines", () => {
    const text = ["Select a sign-in method", "1. A", "2. B", ...Array.from({ length: 12 }, (_, i) => `noise ${i}`)].join("\n");
    expect(parseSignInPrompt(text)).toBeNull();
  });
});

describe("sign-in links", () => {
  it("finds the last link and keeps a longer earlier one over its cut-off copy", () => {
    expect(findSignInLink('open "https://a.example/x" or <https://b.example/auth?c=1>')).toBe("https://b.example/auth?c=1");
    expect(findSignInLink("no link")).toBeNull();
    expect(mergeLink("https://a.example/auth?code=123", "https://a.example/auth?co")).toBe("https://a.example/auth?code=123");
    expect(mergeLink("https://a.example/one", "https://a.example/two")).toBe("https://a.example/two");
    expect(mergeLink(null, "https://x")).toBe("https://x");
  });
});

describe("terminalText", () => {
  it.each([
    ["colours and CR", "\x1b[1;32mok\x1b[0m\r\n", "ok\n"],
    ["a title, a private mode and a two-byte escape", "\x1b]0;title\x07a\x1b[?25lb\x1bMc\x1b=", "abc\x1b="],
    ["a title ended by ST", "\x1b]8;;https://x\x1b\\link", "link"],
    ["broken UTF-8", "\xff", "\ufffd"],
  ])("%s", (_name, raw, text) => {
    const bytes = Uint8Array.from(raw, (c) => c.charCodeAt(0));
    expect(terminalText(bytes)).toBe(text);
  });
});

/** A view opener whose pane the test writes to. */
function fakeViews() {
  const opened: { callbacks: ViewCallbacks; size: { cols: number; rows: number }; closed: boolean; resized: number[][] }[] = [];
  const open: ViewOpener = (_at, size, callbacks) => {
    const view = { callbacks, size, closed: false, resized: [] as number[][] };
    opened.push(view);
    return { write: () => {}, focus: () => {}, resize: (c, r) => void view.resized.push([c, r]), close: () => void (view.closed = true) };
  };
  return { open, opened };
}

/** The sign-in hook's surroundings: the daemon client and ready views whose panes the test writes to. */
function hookWrapper(client: DaemonClient) {
  const panes = fakeViews();
  const views: PtyViews = { status: { kind: "ready", tmux: "3.3a" }, open: panes.open, copy: async () => {}, paste: async () => "", recheck: () => {} };
  const wrapper = ({ children }: { children: ReactNode }) => (
    <DaemonContext.Provider value={client}>
      <PtyViewContext.Provider value={views}>{children}</PtyViewContext.Provider>
    </DaemonContext.Provider>
  );
  return { panes, wrapper };
}

const send = (callbacks: ViewCallbacks, text: string) => callbacks.onData(new TextEncoder().encode(text));

describe("readPane", () => {
  it("rebuilds a link broken across full rows and ends on a dead pane", async () => {
    const { open, opened } = fakeViews();
    const texts: string[] = [];
    const ended = vi.fn();
    readPane(open, { server: null, target: "%1" }, (t) => texts.push(t), ended, { cols: 20, rows: 5 }, headlessTerminal);
    send(opened[0].callbacks, "go to https://ex.com/a/very/long/path?x=1\r\n");
    await waitFor(() => expect(texts.length).toBe(1));
    expect(findSignInLink(texts[0])).toBe("https://ex.com/a/very/long/path?x=1");
    send(opened[0].callbacks, "Pane is dead (status 0)");
    await waitFor(() => expect(ended).toHaveBeenCalledWith(undefined));
    expect(opened[0].closed).toBe(true);
  });

  it("reports an error once, and nothing after close", () => {
    const { open, opened } = fakeViews();
    const ended = vi.fn();
    const reader = readPane(open, { server: "s", target: "%2" }, () => {}, ended);
    expect(opened[0].size).toEqual({ cols: 200, rows: 50 });
    reader.resize(200, 50);
    reader.resize(80, 24);
    expect(opened[0].resized).toEqual([[80, 24]]);
    opened[0].callbacks.onError("tmux: no such pane");
    opened[0].callbacks.onExit(0);
    expect(ended.mock.calls).toEqual([["tmux: no such pane"]]);
    reader.resize(100, 30);
    expect(opened[0].resized).toHaveLength(1);
  });
});

describe("useProviderSignIn", () => {
  function setup(routes: Parameters<typeof fakeDaemon>[0] = {}) {
    const daemon = fakeDaemon({
      "POST /v1/providers/claude/login": { body: { terminal: "t1", server: "vostrel", target: "login:0.0" } },
      "POST /v1/terminals/t1/input": { body: {} },
      ...routes,
    });
    const wrapper = ({ children }: { children: ReactNode }) => <DaemonContext.Provider value={daemon.client}>{children}</DaemonContext.Provider>;
    return { daemon, wrapper };
  }

  it("outside the app stays waiting until the background check answers true", async () => {
    vi.useFakeTimers();
    let signedIn = false;
    const onDone = vi.fn();
    const { wrapper } = setup();
    const { result } = renderHook(() => useProviderSignIn({ provider: "claude", check: async () => signedIn, onDone }), { wrapper });
    act(() => result.current.start());
    expect(result.current.phase.kind).toBe("starting");
    await act(async () => {});
    expect(result.current.phase).toEqual({ kind: "waiting", terminal: "t1" });
    expect(result.current.pane).toEqual({ terminal: "t1", at: { server: "vostrel", target: "login:0.0" } });
    await act(async () => vi.advanceTimersByTime(3000));
    expect(result.current.phase.kind).toBe("waiting");
    signedIn = true;
    await act(async () => vi.advanceTimersByTime(3000));
    expect(result.current.phase.kind).toBe("done");
    expect(onDone).toHaveBeenCalledWith(true);
    await act(async () => vi.advanceTimersByTime(2500));
    expect(result.current.phase.kind).toBe("idle");
  });

  it("an answer sent before a new start changes nothing in the new attempt", async () => {
    let finishInput: (value: { body: unknown }) => void = () => {};
    const { wrapper } = setup({ "POST /v1/terminals/t1/input": () => new Promise((resolve) => (finishInput = resolve)) });
    const { result } = renderHook(() => useProviderSignIn({ provider: "claude", check: async () => false }), { wrapper });
    act(() => result.current.start());
    await act(async () => {});
    let went: Promise<boolean> = Promise.resolve(true);
    act(() => {
      went = result.current.answer("t1", "1");
    });
    act(() => result.current.cancel());
    act(() => result.current.start(true));
    await act(async () => {});
    finishInput({ body: {} });
    expect(await went).toBe(false);
    expect(result.current.phase).toEqual({ kind: "waiting", terminal: "t1" });
  });

  it("a failed login request fails the phase with its message", async () => {
    const { wrapper } = setup({
      "POST /v1/providers/claude/login": { status: 409, body: { error: { code: "busy", message: "a sign-in already runs" } } },
    });
    const { result } = renderHook(() => useProviderSignIn({ provider: "claude", check: async () => false }), { wrapper });
    act(() => result.current.start());
    await waitFor(() => expect(result.current.phase).toEqual({ kind: "failed", terminal: null, message: "a sign-in already runs" }));
  });
});

describe("ProviderSignIn", () => {
  it("starts once by itself; a settings row offers no details and Cancel goes back to the button", async () => {
    const daemon = fakeDaemon({ "POST /v1/providers/codex/login": { body: { terminal: "t9", target: "x:0.0" } } });
    const onActive = vi.fn();
    render(
      <DaemonContext.Provider value={daemon.client}>
        <ProviderSignIn provider="codex" check={async () => false} details={false} autoStart onActive={onActive} />
      </DaemonContext.Provider>,
    );
    const flow = await screen.findByTestId("sign-in-flow");
    await waitFor(() => expect(flow.dataset.phase).toBe("waiting"));
    expect(flow.textContent).toContain("Finish signing in to Codex in your browser…");
    expect(screen.queryByRole("button", { name: "Show details" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Sign in to Codex" })).toBeTruthy();
    expect(daemon.requests.filter((r) => r.includes("login"))).toHaveLength(1);
    // Told at first show, at each change of kind (starting, waiting), and when it went back to idle.
    expect(onActive.mock.calls.map(([active]) => active)).toEqual([false, true, true, false]);
  });
});

describe("ProviderSignIn with terminal views", () => {
  function renderPanel(status: PtyViews["status"], copy: (text: string) => Promise<void> = async () => {}) {
    const daemon = fakeDaemon({
      "POST /v1/providers/claude/login": { body: { terminal: "t1", server: "vostrel", target: "login:0.0" } },
      "POST /v1/terminals/t1/input": { body: {} },
    });
    const panes = fakeViews();
    const views: PtyViews = { status, open: panes.open, copy, paste: async () => "", recheck: () => {} };
    render(
      <DaemonContext.Provider value={daemon.client}>
        <PtyViewContext.Provider value={views}>
          <ProviderSignIn provider="claude" check={async () => false} />
        </PtyViewContext.Provider>
      </DaemonContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Sign in to Claude Code" }));
    return { daemon, panes };
  }
  const flow = () => screen.getByTestId("sign-in-flow");

  it("follows the pane: a method to choose, a code to enter, the link to open or copy", async () => {
    const { daemon, panes } = renderPanel({ kind: "ready", tmux: "3.3a" });
    await waitFor(() => expect(panes.opened).toHaveLength(1));
    send(panes.opened[0].callbacks, "Select a sign-in method:\r\n\r\n \u276f 1. Browser (recommended)\r\n   2. Device code\r\n");
    await waitFor(() => expect(flow().dataset.phase).toBe("choose"));
    fireEvent.click(screen.getByRole("button", { name: "Browser" }));
    await waitFor(() => expect(daemon.requests).toContain("POST /v1/terminals/t1/input"));
    send(panes.opened[0].callbacks, "\x1b[2J\x1b[HOpen this link:\r\nhttps://auth.example/claude?state=1\r\n\r\nPaste code here if prompted > ");
    await waitFor(() => expect(flow().dataset.phase).toBe("code"));
    expect(screen.getByRole("button", { name: "Open browser ↗" })).toBeTruthy();
    const field = screen.getByLabelText("Code from the browser");
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " abc-123 " } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(daemon.requests.filter((r) => r === "POST /v1/terminals/t1/input")).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Copy sign-in link" }));
    expect(await screen.findByRole("button", { name: "Link copied" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show details" }));
    expect(screen.getByTestId("sign-in-details").textContent).toContain("Claude Code sign-in");
  });

  it("a dead pane that didn't sign in fails with the details sentence", async () => {
    const { panes } = renderPanel({ kind: "ready", tmux: "3.3a" });
    await waitFor(() => expect(panes.opened).toHaveLength(1));
    send(panes.opened[0].callbacks, "error\r\nPane is dead (status 1)");
    await waitFor(() => expect(flow().dataset.phase).toBe("failed"));
    expect(screen.getByRole("alert").textContent).toBe("Claude Code still isn't signed in. What it said is in the details. Try again");
  });

  it("a failed copy offers the link in a field instead", async () => {
    const { panes } = renderPanel({ kind: "ready", tmux: "3.3a" }, async () => Promise.reject(new Error("no clipboard")));
    await waitFor(() => expect(panes.opened).toHaveLength(1));
    send(panes.opened[0].callbacks, "https://auth.example/x\r\n");
    fireEvent.click(await screen.findByRole("button", { name: "Copy sign-in link" }));
    expect(((await screen.findByLabelText("Sign-in link")) as HTMLInputElement).value).toBe("https://auth.example/x");
    expect(screen.getByRole("button", { name: "Copy sign-in link" })).toBeTruthy();
  });

  it("views that can't show panes fail the sign-in with their reason, and no details", async () => {
    renderPanel({ kind: "unusable", message: "Sessions can't be shown in the app on Windows yet." });
    await waitFor(() => expect(flow().dataset.phase).toBe("failed"));
    expect(screen.getByRole("alert").textContent).toContain(
      "The app can't follow Claude Code's sign-in: Sessions can't be shown in the app on Windows yet.",
    );
    expect(screen.queryByRole("button", { name: "Show details" })).toBeNull();
  });
});

describe("the onboarding's provider sign-in step", () => {
  it("opens the sign-in link only from its own button, whole though the pane printed it in two pieces", async () => {
    const daemon = fakeDaemon({ "POST /v1/providers/claude/login": { body: { terminal: "t1", server: "vostrel", target: "login:0.0" } } });
    const panes = fakeViews();
    const views: PtyViews = { status: { kind: "ready", tmux: "3.3a" }, open: panes.open, copy: async () => {}, paste: async () => "", recheck: () => {} };
    const opened: string[] = [];
    render(
      <DaemonContext.Provider value={daemon.client}>
        <PtyViewContext.Provider value={views}>
          <ProviderSignInStep
            row={{ provider: "claude", name: "claude", state: "installed", path: "/c", signed_in: false }}
            index={0}
            of={1}
            rest={[]}
            already={[]}
            check={async () => false}
            openUrl={async (url) => void opened.push(url)}
            onLater={() => {}}
          />
        </PtyViewContext.Provider>
      </DaemonContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Sign in with your browser" }));
    await waitFor(() => expect(panes.opened).toHaveLength(1));
    send(panes.opened[0].callbacks, "Open this link:\r\nhttps://auth.example/claude?sta");
    const again = await screen.findByRole("button", { name: "Open the tab again" });
    // The link is known (cut off so far), and nothing opened by itself.
    expect(opened).toEqual([]);
    send(panes.opened[0].callbacks, "te=1&code=abc\r\n");
    await waitFor(() => {
      fireEvent.click(again);
      expect(opened.at(-1)).toBe("https://auth.example/claude?state=1&code=abc");
    });
  });
});

describe("useProviderSignIn answering a fast pane", () => {
  it("checks again when the pane ends during an older background check, so a finished sign-in reads done", async () => {
    vi.useFakeTimers();
    const daemon = fakeDaemon({ "POST /v1/providers/claude/login": { body: { terminal: "t1", target: "login:0.0" } } });
    const { panes, wrapper } = hookWrapper(daemon.client);
    // The first check asks before the browser finished and answers false; any later one finds it signed in.
    let answerFirst: (signedIn: boolean) => void = () => {};
    const checks: Promise<boolean>[] = [];
    const check = () => {
      checks.push(checks.length === 0 ? new Promise<boolean>((resolve) => (answerFirst = resolve)) : Promise.resolve(true));
      return checks.at(-1)!;
    };
    const { result } = renderHook(() => useProviderSignIn({ provider: "claude", check }), { wrapper });
    act(() => result.current.start());
    await act(async () => {});
    expect(panes.opened).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(CHECK_EVERY_MS));
    expect(checks).toHaveLength(1);
    act(() => panes.opened[0].callbacks.onExit(0));
    expect(result.current.phase.kind).toBe("checking");
    await act(async () => answerFirst(false));
    expect(checks).toHaveLength(2);
    expect(result.current.phase).toEqual({ kind: "done", terminal: "t1" });
  });

  it("keeps the next question when the pane shows it before the answer's request returns", async () => {
    let finishInput: (value: { body: unknown }) => void = () => {};
    const daemon = fakeDaemon({
      "POST /v1/providers/claude/login": { body: { terminal: "t1", target: "login:0.0" } },
      "POST /v1/terminals/t1/input": () => new Promise((resolve) => (finishInput = resolve)),
    });
    const { panes, wrapper } = hookWrapper(daemon.client);
    const { result } = renderHook(() => useProviderSignIn({ provider: "claude", check: async () => false }), { wrapper });
    act(() => result.current.start());
    await waitFor(() => expect(panes.opened).toHaveLength(1));
    send(panes.opened[0].callbacks, "Select a sign-in method:\r\n1. Browser\r\n2. Device code\r\n");
    await waitFor(() => expect(result.current.phase.kind).toBe("choose"));
    let went: Promise<boolean> = Promise.resolve(false);
    act(() => {
      went = result.current.answer("t1", "1");
    });
    send(panes.opened[0].callbacks, "\x1b[2J\x1b[HPaste code here if prompted > ");
    await waitFor(() => expect(result.current.phase.kind).toBe("code"));
    await act(async () => {
      finishInput({ body: {} });
      expect(await went).toBe(true);
    });
    expect(result.current.phase).toEqual({ kind: "code", terminal: "t1", prompt: "Paste code here if prompted >" });
  });
});
