import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AgentSurface, type Recovery } from "./AgentSurface";
import { PtyViewContext, type PtyViews } from "./PtyViewProvider";
import { surfaceCard, type SurfaceAgent } from "./surfaceCard";
import type { TerminalViewProps, ViewState } from "./TerminalView";

const mounted: { target: string; report: (state: ViewState) => void }[] = [];
vi.mock("./TerminalView", () => ({
  TerminalView: (props: TerminalViewProps) => {
    useEffect(() => {
      mounted.push({ target: props.at.target, report: (state) => props.onView?.(state) });
    }, [props.at.target]); // eslint-disable-line react-hooks/exhaustive-deps
    return <div data-testid="terminal" data-target={props.at.target} />;
  },
}));

afterEach(() => {
  mounted.length = 0;
});

const agent = (fields: Partial<SurfaceAgent> = {}): SurfaceAgent => ({
  id: "a1",
  provider: "claude",
  status: "idle",
  window: "sess:1",
  tmux_server: "vostrel",
  ...fields,
});

describe("surfaceCard", () => {
  const base = { agent: agent(), alive: true, sessionStatus: null, credentials: null, main: null, unshowable: null };
  it.each([
    ["no agent, failed session", { agent: null, sessionStatus: "failed" }, "failed", "The session failed", "Its supervisor stopped with an error."],
    ["no agent, paused session", { agent: null, sessionStatus: "paused" }, "ended", "The session is paused", null],
    ["no agent otherwise", { agent: null, sessionStatus: "running" }, "ended", "The session isn't running", null],
    ["a locked session", { agent: agent({ locked: "ana@example.com" }) }, "ended", "Locked by ana@example.com", "Another identity holds this session; its conversation isn't shown here."],
    ["failed with a credentials detail", { agent: agent({ status: "failed" }), credentials: { detail: "token expired" } }, "failed", "Claude Code stopped", "Its credentials need attention: token expired"],
    ["failed without one", { agent: agent({ status: "failed" }), credentials: {} }, "failed", "Claude Code stopped", "Its credentials need attention."],
    ["starting before the view reports", { agent: agent({ status: "starting" }) }, "starting", "", null],
    ["starting and already live", { agent: agent({ status: "starting" }), main: { kind: "live" } }, "none", "", null],
    ["done", { agent: agent({ status: "done" }) }, "ended", "Claude Code finished", "It reported its result."],
    ["paused", { agent: agent({ status: "paused", provider: "codex" }) }, "ended", "Codex is paused", null],
    ["not alive", { alive: false }, "ended", "Claude Code ended", null],
    ["unshowable", { unshowable: "Sessions can't be shown in the app on Windows yet." }, "failed", "Claude Code can't be shown", "Sessions can't be shown in the app on Windows yet."],
    ["the view closed", { main: { kind: "closed" } }, "disconnected", "", null],
    ["live", {}, "none", "", null],
  ] as const)("%s", (_name, input, kind, title, explanation) => {
    const shown = surfaceCard({ ...base, ...input } as Parameters<typeof surfaceCard>[0]);
    expect([shown.kind, shown.title, shown.explanation]).toEqual([kind, title, explanation]);
  });
});

function views(status: PtyViews["status"]): PtyViews {
  return { status, recheck: vi.fn(), open: vi.fn(), copy: vi.fn(), paste: vi.fn() };
}

function recovery(fields: Partial<Recovery> = {}): Recovery {
  return { resume: vi.fn(), busy: false, notice: null, preflight: null, setPreflight: vi.fn(), attempt: 0, ...fields };
}

function mount(props: Partial<Parameters<typeof AgentSurface>[0]>, ptyViews: PtyViews | null = views({ kind: "ready", tmux: "tmux" })) {
  const all = { repo: "/r", agent: agent(), alive: true, sessionStatus: "running", credentials: null, recovery: recovery(), ...props };
  const ui = (p: typeof all) => (
    <PtyViewContext.Provider value={ptyViews}>
      <AgentSurface {...p} />
    </PtyViewContext.Provider>
  );
  const result = render(ui(all));
  return { rerender: (more: Partial<typeof all>) => result.rerender(ui({ ...all, ...more })), ptyViews };
}

const surface = () => screen.getByTestId("provider-surface");

describe("AgentSurface", () => {
  it("shows the live pane, turns to Disconnected when it ends, and Reconnect opens a new view", async () => {
    mount({});
    expect(surface().dataset.card).toBe("live");
    expect(mounted.map((m) => m.target)).toEqual(["sess:1"]);
    await act(async () => mounted[0].report({ kind: "closed" }));
    expect(screen.getByTestId("state-card").textContent).toContain(
      "Disconnected from Claude CodeThe app's view of its pane closed. Claude Code itself may well still be running.",
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Reconnect" })));
    expect(surface().dataset.card).toBe("live");
    expect(mounted).toHaveLength(2);
  });

  it("where views are unusable shows why, with Check again and never a terminal", async () => {
    const { ptyViews } = mount({}, views({ kind: "unusable", message: "Sessions can't be shown in the app on Windows yet." }));
    const card = screen.getByTestId("state-card");
    expect(card.textContent).toContain("Claude Code can't be shown");
    expect(card.textContent).toContain("Sessions can't be shown in the app on Windows yet.");
    expect(screen.queryByRole("button", { name: "Continue" })).toBeNull();
    expect(screen.queryByText("Show what it left")).toBeNull();
    expect(ptyViews!.recheck).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    expect(ptyViews!.recheck).toHaveBeenCalledTimes(2);
    expect(screen.queryByTestId("terminal")).toBeNull();
  });

  it("in a plain browser says where sessions show", () => {
    mount({}, null);
    expect(screen.getByTestId("state-card").textContent).toContain(
      "Sessions show in the vostrel app, through its own tmux: a browser tab can't show this pane.",
    );
  });

  it("shows what a finished agent left below its card at once, and hides it on request", async () => {
    const resume = vi.fn();
    mount({ agent: agent({ status: "done" }), alive: false, recovery: recovery({ resume }) });
    expect(screen.getByTestId("state-card").dataset.kind).toBe("ended");
    expect(screen.getByText("It reported its result.")).toBeTruthy();
    expect(screen.getByTestId("terminal")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(resume).toHaveBeenCalled();
    const toggle = screen.getByRole("button", { name: "Hide what it left" });
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(toggle);
    expect(screen.queryByTestId("terminal")).toBeNull();
    expect(screen.getByRole("button", { name: "Show what it left" }).getAttribute("aria-expanded")).toBe("false");
  });

  it("asks a failed agent's user to sign in first, with an outlined Restart", () => {
    mount({ agent: agent({ status: "failed" }), credentials: { detail: "expired" } });
    expect(screen.getByText("Its credentials need attention: expired")).toBeTruthy();
    expect(screen.getByText("Sign in from the Inbox, then restart it.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Restart" }).className).toContain("border-shell-line");
  });

  it("offers no Continue on a locked session, and disables it while resuming elsewhere", () => {
    const { rerender } = mount({ agent: agent({ locked: "ana" }) });
    expect(screen.queryByRole("button", { name: "Continue" })).toBeNull();
    rerender({ agent: agent({ status: "paused" }), recovery: recovery({ busy: true, notice: { text: "Couldn't continue.", failed: true } }) });
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Couldn't continue.").className).toContain("text-shell-bad");
  });

  it("shows the preflight list in place of the card, and its Continue resumes", () => {
    const resume = vi.fn();
    const preflight = { provider: "claude", ok: false, items: [{ id: "login", title: "Sign in to Claude Code", done: false }] };
    mount({ agent: agent({ status: "paused" }), recovery: recovery({ resume, preflight }) });
    expect(screen.queryByTestId("state-card")).toBeNull();
    expect(screen.getByText("Sign in to Claude Code")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(resume).toHaveBeenCalled();
  });

  it("starts over with fresh views after a successful resume", async () => {
    const { rerender } = mount({});
    await act(async () => mounted[0].report({ kind: "closed" }));
    expect(surface().dataset.card).toBe("disconnected");
    rerender({ recovery: recovery({ attempt: 1 }) });
    expect(surface().dataset.card).toBe("live");
    expect(mounted).toHaveLength(2);
  });
});
