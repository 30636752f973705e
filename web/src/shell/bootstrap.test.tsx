import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import { SCREENS } from "../screens";
import { answerAppStart, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { fakeDaemon } from "../testing/fakeDaemon";
import { AppProviders } from "./AppProviders";
import { withStreamState } from "./AppShell";
import { bootstrap } from "./bootstrap";
import { LAST_SESSION_KEY, type Route } from "../core/routes";
import { ScreenTableContext } from "../core/screenTable";
import { createAppStore } from "../core/store";
import { ONBOARDED_KEY } from "../setup/providers";
import { StartingScreen } from "../setup/frame";
import { renderToStaticMarkup } from "react-dom/server";

const meta = { api_version: "1.4", engine_version: "0.9.0", pid: 9, db_path: "/db", tmux: true, airgap: false };
const repos = [{ repo_root: "/home/u/shop", name: "shop" }];
const sessions = [
  { id: "s-paused", status: "paused", name: "<b>paused</b> work", created_at: 0 },
  { id: "s-live", status: "processing", name: "live work", created_at: 0 },
];

let shell: FakeShell | undefined;
let roots: Array<() => void> = [];
const track = (app: ReturnType<typeof bootstrap>) => {
  roots.push(app.unmount);
  return app;
};
afterEach(() => {
  act(() => roots.forEach((unmount) => unmount()));
  roots = [];
  shell?.uninstall();
  shell = undefined;
  localStorage.clear();
});

describe("withStreamState", () => {
  const ok = { state: "ok", meta } as const;
  it.each([
    ["open", ok],
    ["connecting", ok],
    ["closed", { state: "unreachable", message: "the event stream dropped; reconnecting…" }],
    ["unauthorized", { state: "unreachable", message: "the engine refused the app's token for its event stream. Restart the app." }],
  ] as const)("ok while %s", (connection, shown) => {
    expect(withStreamState(ok, connection)).toEqual(shown);
  });

  it("leaves other states alone", () => {
    const refused = { state: "refused", message: "m" } as const;
    expect(withStreamState(refused, "unauthorized")).toBe(refused);
  });
});

function mountShell(routes: Parameters<typeof fakeDaemon>[0], route: Route | null = null) {
  const daemon = fakeDaemon({ "GET /v1/meta": { body: meta }, "GET /v1/snapshot": { body: [] }, "GET /v1/inbox": { body: [] }, ...routes });
  const store = createAppStore();
  render(
    <ScreenTableContext.Provider value={SCREENS}>
      <AppProviders store={store} client={daemon.client} initialRoute={route} />
    </ScreenTableContext.Provider>,
  );
  return { daemon, store };
}

describe("app shell", () => {
  it("opens the remembered session even when paused, and shows engine texts as text", async () => {
    localStorage.setItem(LAST_SESSION_KEY, JSON.stringify({ root: "s-paused", repo: "/home/u/shop" }));
    mountShell({
      "GET /v1/providers/installed": { status: 404, body: { error: { code: "not_found", message: "no route" } } },
      "GET /v1/repos": { body: repos },
      "GET /v1/sessions": { body: sessions },
    });
    const main = await screen.findByTestId("main");
    await waitFor(() => expect(within(main).getByTestId("surface-title").textContent).toBe("Session · <b>paused</b> work"));
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();
  });

  it("shows the chosen session in the same render as the rows when the lists came in first", async () => {
    // As in the app, the session screen's code is in before the lists.
    await (SCREENS.screens.session as { preload?: () => Promise<void> }).preload?.();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const { daemon } = mountShell({
      "GET /v1/providers/installed": async () => {
        await held;
        return { body: [{ provider: "claude", state: "installed", path: "/bin/claude", signed_in: true }] };
      },
      "GET /v1/repos": { body: repos },
      "GET /v1/sessions": { body: sessions },
    });
    await waitFor(() => expect(daemon.requests.some((request) => request.startsWith("GET /v1/sessions"))).toBe(true));
    await act(async () => {});
    const loadingBesideRows: string[] = [];
    const observer = new MutationObserver(() => {
      const main = document.querySelector('[data-testid="main"]');
      if (main?.textContent === "Loading…" && document.querySelector('[data-testid^="tree-session-"]')) loadingBesideRows.push(main.textContent);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    // Outside act, so each commit is seen as the page would show it.
    const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const acting = env.IS_REACT_ACT_ENVIRONMENT;
    env.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      release();
      await waitFor(() => expect(screen.getByTestId("surface-title").textContent).toBe("Session · live work"));
    } finally {
      observer.disconnect();
      env.IS_REACT_ACT_ENVIRONMENT = acting;
    }
    expect(loadingBesideRows).toEqual([]);
  });

  it("reports a failed sessions load with a retry", async () => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    mountShell({ "GET /v1/repos": { status: 500, body: { error: { code: "db", message: "database locked" } } } });
    expect((await screen.findByTestId("sessions-failed")).textContent).toContain("Couldn't load the sessions: database locked");
  });

  it("shows the starting screen with a plain error when the onboarding check fails", async () => {
    mountShell({ "GET /v1/providers/installed": { status: 500, body: { error: { code: "x", message: "engine broke: run `vostrel doctor`" } } } });
    expect((await screen.findByRole("alert")).textContent).toContain("Couldn't ask the engine what's set up: engine broke.");
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  it.each([
    [{ screen: "inbox" }, true],
    [{ screen: "knowledge" }, false],
  ] as const)("shows a store error once on %o (with Retry: %s)", async (route, retry) => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    const { store } = mountShell({ "GET /v1/repos": { body: repos }, "GET /v1/sessions": { body: [] } }, route);
    await screen.findByTestId("main");
    act(() => store.dispatch({ type: "error", message: "the store is locked" }));
    const shown = await within(screen.getByTestId("main")).findAllByText("the store is locked");
    expect(shown).toHaveLength(1);
    const alert = shown[0]!.closest('[role="alert"]') as HTMLElement;
    expect(alert).toBeTruthy();
    expect(within(alert).queryByRole("button", { name: "Retry" }) !== null).toBe(retry);
  });

  it.each([
    ["2.0", "is newer than this app knows"],
    ["0.9", "is older than this app supports (API 1.0 up to 2.0)"],
  ])("API %s shows its banner", async (version, text) => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    mountShell({ "GET /v1/meta": { body: { ...meta, api_version: version } }, "GET /v1/repos": { body: [] } });
    expect((await screen.findByTestId("engine-banner")).textContent).toContain(text);
  });
});

describe("bootstrap", () => {
  it("in a plain browser says no engine is reachable", async () => {
    const element = document.createElement("div");
    document.body.append(element);
    act(() => {
      track(bootstrap(SCREENS, element));
    });
    expect((await screen.findByTestId("engine-banner")).textContent).toContain("Can't reach the vostrel engine:");
    expect(screen.getByText("Nothing to show without an engine.")).toBeTruthy();
    element.remove();
  });

  it("in the app waits for the engine, connects the stream and follows it to unauthorized", async () => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    localStorage.setItem("vostrel.theme", "light");
    shell = installFakeShell();
    let starts = 0;
    shell.on("daemon_connect", () => {
      starts += 1;
      if (starts < 3) throw "engine starting: the daemon is on its way";
      return { version: "0.9.0", pid: 9 };
    });
    answerAppStart(shell, {
      "/v1/meta": meta,
      "/v1/repos": repos,
      "/v1/sessions?repo=%2Fhome%2Fu%2Fshop": sessions,
      "/v1/snapshot": [{ id: "shop/s", path: "/home/u/shop", agents: [{ id: "s-live", status: "processing" }] }],
    });
    const element = document.createElement("div");
    document.body.append(element);
    let started: ReturnType<typeof bootstrap> | undefined;
    act(() => {
      started = track(bootstrap(SCREENS, element));
    });
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    await screen.findByTestId("tree-session-s-live", {}, { timeout: 3000 });
    expect(starts).toBe(3);
    // The stream opens once the first screen is out.
    await waitFor(() => expect(shell?.calls.some((c) => c.cmd === "daemon_stream_open")).toBe(true));
    const channel = (shell.calls.find((c) => c.cmd === "daemon_stream_open")?.args.channel as { __channel__: number }).__channel__;
    expect(shell.calls.find((c) => c.cmd === "daemon_stream_open")?.args.path).toBe("/v1/events?since=0");
    act(() => shell?.emit(channel, { kind: "open" }));
    await waitFor(() => expect(started?.store.getState().synced).toBe(true));
    act(() =>
      shell?.emit(channel, {
        kind: "text",
        data: JSON.stringify({ type: "event", id: 5, kind: "agent.status", agent_id: "s-live", payload: { status: "waiting" }, ts: 1 }),
      }),
    );
    await waitFor(() => expect(document.querySelector('[data-row="agent:s-live"] [data-testid="agent-status"]')?.textContent).toBe("waiting"));
    act(() => shell?.emit(channel, { kind: "close", code: 4401 }));
    expect((await screen.findByTestId("engine-banner")).textContent).toContain("refused the app's token");
    expect(screen.getByTestId("connection").textContent).toBe("daemon · token refused");
    expect(shell.calls.filter((c) => c.cmd === "daemon_stream_send")).toEqual([]);
    element.remove();
  });

  it("asks for the engine once: the gate takes the answer asked for at start", async () => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    shell = installFakeShell();
    shell.on("daemon_connect", { version: "0.9.0", pid: 9 });
    shell.on("daemon_request", { status: 404, body: "" });
    const element = document.createElement("div");
    document.body.append(element);
    track(bootstrap(SCREENS, element));
    // Past the gate, the app shell checks the engine.
    await waitFor(() => expect(shell?.calls.some((c) => c.cmd === "daemon_request")).toBe(true), { timeout: 10_000 });
    expect(shell.calls.filter((c) => c.cmd === "daemon_connect")).toHaveLength(1);
    element.remove();
  });

  it("in the app takes over the page's starting screen: the same nodes stay, nothing is reported", async () => {
    // The page's own markup, as the first frame shows it before any script runs.
    const page = new DOMParser().parseFromString(readFileSync("index.html", "utf8"), "text/html");
    const shellMarkup = page.getElementById("root")?.innerHTML ?? "";
    localStorage.setItem(ONBOARDED_KEY, "1");
    shell = installFakeShell();
    let engineUp: (version: unknown) => void = () => {};
    shell.on("daemon_connect", () => new Promise((resolve) => (engineUp = resolve)));
    answerAppStart(shell, {
      "/v1/meta": meta,
      "/v1/repos": repos,
      "/v1/sessions?repo=%2Fhome%2Fu%2Fshop": sessions,
      "/v1/snapshot": [{ id: "shop/s", path: "/home/u/shop", agents: [{ id: "s-live", status: "processing" }] }],
    });
    const errors = vi.spyOn(console, "error");
    const element = document.createElement("div");
    element.innerHTML = shellMarkup;
    document.body.append(element);
    const shown = element.querySelector('[data-testid="starting"]');
    const bar = element.querySelector('[role="progressbar"]');
    await act(async () => {
      track(bootstrap(SCREENS, element));
    });
    expect(screen.getByTestId("starting")).toBe(shown);
    expect(screen.getByRole("progressbar", { name: "Starting" })).toBe(bar);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
    // Once the engine answers, the app's first screen takes its place: the sidebar with the engine's
    // sessions beside the main area, no banner and no starting screen left.
    await act(async () => engineUp({ version: "0.9.0", pid: 9 }));
    // The app's code is imported only now: under a loaded test run that alone can take seconds.
    const row = await screen.findByTestId("tree-session-s-live", {}, { timeout: 10_000 });
    expect(element.contains(row)).toBe(true);
    expect(within(element).getByTestId("main")).toBeTruthy();
    expect(element.querySelector('[data-testid="starting"]')).toBeNull();
    expect(within(element).queryByTestId("engine-banner")).toBeNull();
    element.remove();
  });
});

describe("the page's markup", () => {
  it("is the starting screen as the app renders it", () => {
    const page = new DOMParser().parseFromString(readFileSync("index.html", "utf8"), "text/html");
    const rendered = document.createElement("div");
    rendered.innerHTML = renderToStaticMarkup(<StartingScreen />);
    const root = page.getElementById("root");
    expect(root?.children).toHaveLength(1);
    expect(root?.firstElementChild?.isEqualNode(rendered.firstElementChild)).toBe(true);
  });
});
