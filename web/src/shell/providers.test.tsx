import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { SCREENS } from "../screens";
import { ONBOARDED_KEY } from "../setup/providers";
import { fakeDaemon } from "../testing/fakeDaemon";
import { watchAppUpdates } from "../updates/appUpdates";
import type { AppUpdates, UpdateStatus } from "../core/bridge";
import { AppProviders } from "./AppProviders";
import { ScreenTableContext } from "../core/screenTable";
import { createAppStore } from "../core/store";
import { StoreContext, useAppState, useStore } from "../core/storeContext";
import { UsageProvider, useUsage } from "../core/UsageProvider";

afterEach(() => localStorage.clear());

describe("store hooks", () => {
  it("re-render only when the selected value changes", () => {
    const store = createAppStore();
    let renders = 0;
    function Probe() {
      renders += 1;
      return <span data-testid="error">{useAppState((s) => s.error) ?? "none"}</span>;
    }
    render(
      <StoreContext.Provider value={store}>
        <Probe />
      </StoreContext.Provider>,
    );
    const before = renders;
    act(() => store.dispatch({ type: "connection", state: "open" }));
    expect(renders).toBe(before);
    act(() => store.dispatch({ type: "error", message: "refetch failed" }));
    expect(screen.getByTestId("error").textContent).toBe("refetch failed");
  });

  it("select again when the selector's own inputs change without a dispatch", () => {
    const store = createAppStore();
    act(() => store.dispatch({ type: "error", message: "refetch failed" }));
    function Probe({ field }: { field: "error" | "connection" }) {
      return <span data-testid="picked">{String(useAppState((s) => s[field]))}</span>;
    }
    const { rerender } = render(
      <StoreContext.Provider value={store}>
        <Probe field="error" />
      </StoreContext.Provider>,
    );
    expect(screen.getByTestId("picked").textContent).toBe("refetch failed");
    rerender(
      <StoreContext.Provider value={store}>
        <Probe field="connection" />
      </StoreContext.Provider>,
    );
    expect(screen.getByTestId("picked").textContent).toBe(String(store.getState().connection));
  });

  it.each([
    ["useStore", () => useStore(), "useStore needs a <StoreContext.Provider>"],
    ["useAppState", () => useAppState((s) => s), "useAppState needs a <StoreContext.Provider>"],
  ])("%s outside its provider names it", (_name, hook, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Probe() {
      hook();
      return null;
    }
    expect(() => render(<Probe />)).toThrow(text);
    vi.restoreAllMocks();
  });
});

// The first screen's and onboarding's code, fetched as the app's start-up preload fetches it: a busy
// machine's first transform of either takes longer than a wait for the page should allow.
await Promise.all([import("../screens/new/NewSessionScreen"), import("../setup/Onboarding")]);

describe("onboarding gate", () => {
  const ready = { provider: "claude", state: "installed", path: "/bin/claude", signed_in: true };
  it.each([
    ["a ready provider opens the app and remembers it", [ready], "Welcome to vostrel", "1"],
    ["a signed-out provider shows onboarding", [{ ...ready, signed_in: false }], "Connect your providers", null],
  ])("%s", async (_name, rows, heading, flag) => {
    const { client } = fakeDaemon({
      "GET /v1/providers/installed": { body: rows },
      "GET /v1/repos": { body: [] },
      "GET /v1/meta": { body: { api_version: "1.0" } },
      "GET /v1/usage": { body: { providers: [], near: [] } },
    });
    render(
      <ScreenTableContext.Provider value={SCREENS}>
        <AppProviders store={createAppStore()} client={client} initialRoute={null} />
      </ScreenTableContext.Provider>,
    );
    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe(flag);
  });
});

describe("UsageProvider", () => {
  it("keeps the last answer when a later load fails", async () => {
    let fail = false;
    const { client } = fakeDaemon({
      "GET /v1/usage": async () => (fail ? { status: 500, body: { error: { code: "x", message: "no usage" } } } : { body: { providers: [], near: [{ provider: "codex", reason: "near", used: 85, resets_at: null }] } }),
    });
    let seen: ReturnType<typeof useUsage> | null = null;
    function Probe() {
      seen = useUsage();
      return null;
    }
    render(
      <StoreContext.Provider value={createAppStore()}>
        <UsageProvider client={client}>
          <Probe />
        </UsageProvider>
      </StoreContext.Provider>,
    );
    await waitFor(() => expect(seen!.usage?.near).toHaveLength(1));
    fail = true;
    await act(() => seen!.reload());
    expect(seen!.error).toBe("no usage");
    expect(seen!.usage?.near).toHaveLength(1);
  });
});

describe("watchAppUpdates", () => {
  const status = (version: string): UpdateStatus => ({ version, automatic: true, pending: null, updated: null, last_checked: null, checking: false });

  it("drops the status read when an event came first, and stops on request", async () => {
    let push: ((s: UpdateStatus) => void) | null = null;
    let answerStatus: ((s: UpdateStatus) => void) | null = null;
    const unlisten = vi.fn();
    const updates = {
      watch: async (callback: (s: UpdateStatus) => void) => {
        push = callback;
        return unlisten;
      },
      status: () => new Promise<UpdateStatus>((resolve) => (answerStatus = resolve)),
    } as unknown as AppUpdates;
    const store = createAppStore();
    const stop = watchAppUpdates(store, updates);
    // The event must land while the status read is under way.
    await vi.waitFor(() => expect(answerStatus).not.toBeNull());
    push!(status("from-event"));
    answerStatus!(status("from-read"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getState().appUpdate?.version).toBe("from-event");
    stop();
    push!(status("after-stop"));
    expect(store.getState().appUpdate?.version).toBe("from-event");
    expect(unlisten).toHaveBeenCalled();
  });
});
