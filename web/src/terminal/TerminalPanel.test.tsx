import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeDaemon, type RouteAnswer } from "../testing/fakeDaemon";
import { answerOnceGone, heldAnswer } from "../testing/teardown";
import { HEIGHT_KEY, type ShellPlace } from "./panelState";
import { PtyViewContext, type PtyViews } from "./PtyViewProvider";
import { TerminalPanel, TerminalPanelProvider, TerminalToggle } from "./TerminalPanel";
import type { TerminalViewProps } from "./TerminalView";

// The pane itself needs a real browser; here it only reports what the test tells it to.
const viewStates: ((state: Parameters<NonNullable<TerminalViewProps["onView"]>>[0]) => void)[] = [];
vi.mock("./TerminalView", () => ({
  TerminalView: (props: TerminalViewProps) => {
    useEffect(() => {
      viewStates.push((state) => props.onView?.(state));
    }, [props]);
    return <div data-testid="terminal" data-target={props.at.target} data-focus={String(props.takeFocus ?? false)} />;
  },
}));

afterEach(() => {
  localStorage.clear();
  viewStates.length = 0;
});

const HERE: ShellPlace = { repo: "/home/me/app", name: "app", cwd: "/home/me/app", why: "started at the repo root" };

function views(status: PtyViews["status"], recheck = vi.fn()): PtyViews {
  return { status, recheck, open: vi.fn(), copy: vi.fn(), paste: vi.fn() };
}

function mount(
  routes: Record<string, RouteAnswer>,
  here: ShellPlace | null = HERE,
  ptyViews: PtyViews | null = views({ kind: "ready", tmux: "tmux 3.3a" }),
  main: ReactNode = null,
) {
  const daemon = fakeDaemon(routes);
  const ui = (place: ShellPlace | null): ReactNode => (
    <PtyViewContext.Provider value={ptyViews}>
      <TerminalPanelProvider client={daemon.client} here={place}>
        <TerminalToggle />
        <main>{main}</main>
        <TerminalPanel />
      </TerminalPanelProvider>
    </PtyViewContext.Provider>
  );
  const result = render(ui(here));
  return { daemon, rerender: (place: ShellPlace | null) => result.rerender(ui(place)), unmount: result.unmount };
}

let shells = 0;
const shellAnswer = (): RouteAnswer => async () => ({ body: { terminal: `t${++shells}`, target: `shells:${shells}`, shell: "bash" } });

describe("TerminalPanel", () => {
  it("starts a shell in the current place on the first toggle and shows where it runs", async () => {
    const { daemon } = mount({ "POST /v1/terminals/shell": shellAnswer() });
    const toggle = screen.getByTestId("terminal-toggle");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    await act(async () => fireEvent.click(toggle));
    expect(daemon.requests).toEqual(["POST /v1/terminals/shell"]);
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("terminal-where").textContent).toBe("bash, started at the repo root ~/app");
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("app");
    // Hiding keeps the shell; showing again in the same repository starts none.
    await act(async () => fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true }));
    expect(screen.queryByTestId("terminal-panel")).toBeNull();
    await act(async () => fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true }));
    expect(screen.getByTestId("terminal-panel")).toBeTruthy();
    expect(daemon.requests).toHaveLength(1);
  });

  it("starts nothing on a second + while a shell is starting", async () => {
    let finish!: () => void;
    const { daemon } = mount({
      "POST /v1/terminals/shell": () =>
        new Promise((resolve) => (finish = () => resolve({ body: { terminal: "t9", target: "s:9", shell: "" } }))),
    });
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    expect(screen.getByTestId("terminal-where").textContent).toBe("Starting a shell…");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Another shell" })));
    expect(daemon.requests).toHaveLength(1);
    await act(async () => finish());
    expect(screen.getByTestId("terminal-where").textContent).toContain("shell, started at the repo root");
  });

  it("says why a shell didn't start", async () => {
    mount({ "POST /v1/terminals/shell": { status: 500, body: { error: { code: "internal", message: "no shell: run `vostrel doctor`" } } } });
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    expect(screen.getByTestId("terminal-error").textContent).toBe("Couldn't start a shell: no shell.");
  });

  it.each([
    ["the engine forgot the terminal", { status: 404, body: { error: { code: "not_found", message: "no terminal t1" } } }, null],
    ["the engine refused", { status: 500, body: { error: { code: "internal", message: "tmux is gone" } } }, "Couldn't close the shell: tmux is gone."],
  ])("closing a shell when %s", async (_name, answer, error) => {
    mount({ "POST /v1/terminals/shell": shellAnswer(), "DELETE /v1/terminals/t1": answer });
    shells = 0;
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Close this shell" })));
    if (error === null) {
      expect(screen.queryByTestId("terminal-panel")).toBeNull();
      expect(screen.queryByTestId("terminal-error")).toBeNull();
    } else {
      expect(screen.getByTestId("terminal-error").textContent).toBe(error);
      expect(screen.getAllByRole("tab")).toHaveLength(1);
    }
  });

  it("drops the tab when its shell ends", async () => {
    mount({ "POST /v1/terminals/shell": shellAnswer() });
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    await act(async () => viewStates.at(-1)!({ kind: "closed" }));
    expect(screen.queryByTestId("terminal-panel")).toBeNull();
  });

  it("offers another try when the view fails, with a fresh view", async () => {
    const ptyViews = views({ kind: "ready", tmux: "tmux" });
    mount({ "POST /v1/terminals/shell": shellAnswer() }, HERE, ptyViews);
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    await act(async () => viewStates.at(-1)!({ kind: "error", message: "can't find pane: shells:1" }));
    expect(screen.getByTestId("terminal-view-error").textContent).toContain("Couldn't show the shell: can't find pane: shells:1.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    expect(screen.getByTestId("terminal")).toBeTruthy();
    expect(ptyViews.recheck).toHaveBeenCalled();
  });

  it.each([
    ["outside the app", null, "The shell shows in the app."],
    ["while the status is pending", views({ kind: "pending" }), "Getting the terminal ready…"],
    [
      "where views are unusable",
      views({ kind: "unusable", message: "Sessions can't be shown in the app on Windows yet." }),
      "The shell can't be shown here: Sessions can't be shown in the app on Windows yet.Check again",
    ],
  ])("shows the shell's state %s", async (_name, ptyViews, text) => {
    mount({ "POST /v1/terminals/shell": shellAnswer() }, HERE, ptyViews);
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    const panel = screen.getByTestId("terminal-panel");
    expect(panel.textContent).toContain(text);
    expect(screen.queryByTestId("terminal")).toBeNull();
  });

  it("is disabled without a place", () => {
    mount({}, null);
    expect((screen.getByTestId("terminal-toggle") as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps a height per repository from the grip's keys and the drag", async () => {
    mount({ "POST /v1/terminals/shell": shellAnswer() });
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    const grip = screen.getByTestId("terminal-grip");
    expect(grip.getAttribute("aria-valuenow")).toBe("35");
    fireEvent.keyDown(grip, { key: "ArrowUp" });
    expect(screen.getByTestId("terminal-panel").style.height).toBe("40%");
    const parent = grip.parentElement!;
    parent.getBoundingClientRect = () => ({ top: 0, bottom: 1000, height: 1000, left: 0, right: 0, width: 0, x: 0, y: 0, toJSON() {} });
    fireEvent.mouseDown(grip, { button: 0 });
    fireEvent.mouseMove(window, { clientY: 50 });
    fireEvent.mouseUp(window);
    expect(JSON.parse(localStorage.getItem(HEIGHT_KEY)!)).toEqual({ "/home/me/app": 80 });
  });

  it("switches to the tab of the repository being looked at", async () => {
    shells = 0;
    const { rerender } = mount({ "POST /v1/terminals/shell": shellAnswer() });
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    const lib = { ...HERE, repo: "/home/me/lib", name: "lib", cwd: "/home/me/lib" };
    rerender(lib);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Another shell" })));
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("lib");
    rerender(HERE);
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("app");
  });

  it("gives the keyboard to a shell the user asks for, not to one shown by moving to its repository", async () => {
    shells = 0;
    const { rerender } = mount({ "POST /v1/terminals/shell": shellAnswer() });
    await act(async () => fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true }));
    expect(screen.getByTestId("terminal").dataset.focus).toBe("true");
    const lib = { ...HERE, repo: "/home/me/lib", name: "lib", cwd: "/home/me/lib" };
    rerender(lib);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Another shell" })));
    expect(screen.getByTestId("terminal").dataset.target).toBe("shells:2");
    expect(screen.getByTestId("terminal").dataset.focus).toBe("true");
    rerender(HERE);
    expect(screen.getByTestId("terminal").dataset.target).toBe("shells:1");
    expect(screen.getByTestId("terminal").dataset.focus).toBe("false");
    rerender(lib);
    expect(screen.getByTestId("terminal").dataset.target).toBe("shells:2");
    expect(screen.getByTestId("terminal").dataset.focus).toBe("false");
    rerender(HERE);
    await act(async () => fireEvent.click(screen.getByRole("tab", { name: /lib/ })));
    expect(screen.getByTestId("terminal").dataset.focus).toBe("true");
  });

  it("gives the keyboard to the new shell Ctrl+` starts while another repository's shell is the one shown", async () => {
    shells = 0;
    const { rerender } = mount({ "POST /v1/terminals/shell": shellAnswer() });
    const shortcut = () => act(async () => fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true }));
    await shortcut();
    await shortcut();
    rerender({ ...HERE, repo: "/home/me/lib", name: "lib", cwd: "/home/me/lib" });
    await shortcut();
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("lib");
    expect(screen.getByTestId("terminal").dataset.target).toBe("shells:2");
    expect(screen.getByTestId("terminal").dataset.focus).toBe("true");
  });

  it.each([
    ["the control focused before it showed", true, "Search"],
    ["the main area when nothing was", false, "First in main"],
  ])("hiding it gives the keyboard back to %s", async (_name, focusSearch, name) => {
    const main = (
      <>
        <button type="button">First in main</button>
        <input aria-label="Search" />
      </>
    );
    mount({ "POST /v1/terminals/shell": shellAnswer() }, HERE, undefined, main);
    if (focusSearch) screen.getByLabelText("Search").focus();
    await act(async () => fireEvent.keyDown(window, { key: "`", code: "Backquote", ctrlKey: true }));
    const hide = screen.getByRole("button", { name: "Hide the Terminal" });
    hide.focus();
    await act(async () => fireEvent.click(hide));
    expect(screen.queryByTestId("terminal-panel")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole(focusSearch ? "textbox" : "button", { name }));
  });

  it("sets no state from a shell answered once the panel is gone", async () => {
    const held = heldAnswer({ terminal: "t1", target: "shells:1", shell: "bash" });
    const { unmount } = mount({ "POST /v1/terminals/shell": held.answer });
    await act(async () => fireEvent.click(screen.getByTestId("terminal-toggle")));
    expect(await answerOnceGone(held, unmount)).toBeNull();
  });
});
