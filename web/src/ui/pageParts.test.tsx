import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { fakeDaemon, type RouteAnswer } from "../testing/fakeDaemon";
import { DaemonContext, type Preflight } from "../core/daemonClient";
import { useJob } from "../core/job";
import { chosenRepo } from "./pageKit";
import { PreflightPanel } from "./PreflightPanel";
import { createAppStore, type AppStore } from "../core/store";
import { StoreContext } from "../core/storeContext";

const event = (id: number, kind: string, payload: Record<string, unknown>) => ({ type: "event" as const, id, kind, payload });

function withStore(store: AppStore) {
  return ({ children }: { children: ReactNode }) => <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

describe("useJob", () => {
  it("applies a done event that came before the start request answered, and calls onDone once", async () => {
    const store = createAppStore();
    const { result } = renderHook(() => useJob(), { wrapper: withStore(store) });
    const done: unknown[] = [];
    let answer: (value: { job: string }) => void = () => undefined;
    act(() => {
      void result.current.start("Opening", () => new Promise((resolve) => (answer = resolve)), (r) => done.push(r));
    });
    expect(result.current.job?.status).toBe("starting");
    act(() => {
      store.dispatch({ type: "stream", message: event(1, "job.progress", { job: "j1", url: "https://x/pr/1" }) });
      store.dispatch({ type: "stream", message: event(2, "job.progress", { job: "other", text: "not mine" }) });
      store.dispatch({ type: "stream", message: event(3, "job.done", { job: "j1", result: { url: "https://x/pr/1" } }) });
    });
    await act(async () => answer({ job: "j1" }));
    await waitFor(() => expect(result.current.job?.status).toBe("done"));
    expect(result.current.job?.progress).toEqual(["https://x/pr/1"]);
    expect(done).toEqual([{ url: "https://x/pr/1" }]);
    act(() => store.dispatch({ type: "stream", message: event(4, "job.done", { job: "j1", result: {} }) }));
    expect(done).toHaveLength(1);
  });

  it.each([
    [{ job: "j1", error: { message: "push refused" } }, "push refused"],
    [{ job: "j1" }, "the job failed"],
  ])("reports a failed job %j as %s, and clear dismisses it", async (payload, message) => {
    const store = createAppStore();
    const { result } = renderHook(() => useJob(), { wrapper: withStore(store) });
    await act(async () => result.current.start("x", async () => ({ job: "j1" })));
    act(() => store.dispatch({ type: "stream", message: event(1, "job.failed", payload) }));
    expect(result.current.job).toMatchObject({ status: "failed", error: message });
    act(() => result.current.clear());
    expect(result.current.job).toBeNull();
    expect(result.current.busy).toBe(false);
  });

  it("needs the store", () => {
    expect(() => renderHook(() => useJob())).toThrow("useJob needs a <StoreContext.Provider>");
  });
});

describe("repo choice", () => {
  const repos = [{ repo_root: "/a", name: "a" }, { repo_root: "/b", name: "b" }];
  it.each([
    [null, "/b", null],
    [[], "/b", null],
    [repos, null, "/a"],
    [repos, "/b", "/b"],
    [repos.slice(0, 1), "/b", "/a"],
  ])("in %j the pick %s gives %s", (list, pick, expected) => {
    expect(chosenRepo(list, pick)).toBe(expected);
  });
});

function mountPanel(preflight: Preflight, routes: Record<string, RouteAnswer> = {}) {
  const daemon = fakeDaemon(routes);
  const refreshed: Preflight[] = [];
  let launched = 0;
  render(
    <DaemonContext.Provider value={daemon.client}>
      <PreflightPanel preflight={preflight} onRefresh={(p) => refreshed.push(p)} onLaunch={() => launched++} launchLabel="Continue" repo="/r" />
    </DaemonContext.Provider>,
  );
  return { daemon, refreshed, launched: () => launched };
}

const item = (fields: Record<string, unknown>) => ({ done: false, ...fields });

describe("preflight panel", () => {
  it("reads ready with nothing open and lets the launch through", () => {
    const panel = mountPanel({ provider: "codex", ok: true, items: [] });
    expect(screen.getByRole("heading").textContent).toBe("Codex is ready");
    expect(screen.getByText("Everything it asked for is settled.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(panel.launched()).toBe(1);
  });

  it("counts open items, stores a key as typed and clears the field, then asks again", async () => {
    const preflight: Preflight = {
      provider: "codex",
      ok: false,
      items: [
        item({ id: "k", kind: "key", label: "OpenAI key", key_name: "OPENAI_API_KEY", action: { name: "set_key", method: "PUT", path: "/v1/keys/OPENAI_API_KEY" } }),
        item({ id: "c", kind: "consent", label: "Terms" }),
        item({ id: "t", kind: "trust", label: "Trust", done: true }),
      ],
    };
    const panel = mountPanel(preflight, {
      "PUT /v1/keys/OPENAI_API_KEY": { body: {} },
      "GET /v1/providers/codex/preflight": { body: [{ id: "c", kind: "consent", title: "Terms" }] },
    });
    expect(screen.getByText("Codex asks for 2 things first. Nothing here opens a terminal.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
    const field = screen.getByLabelText("OPENAI_API_KEY value") as HTMLInputElement;
    expect([field.type, field.autocomplete]).toEqual(["password", "new-password"]);
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " sk-123 " } });
    fireEvent.click(save);
    await waitFor(() => expect(panel.refreshed).toHaveLength(1));
    expect(panel.daemon.calls.find((c) => c.key === "PUT /v1/keys/OPENAI_API_KEY")?.body).toEqual({ value: " sk-123 " });
    expect(field.value).toBe("");
    expect(panel.refreshed[0].items.map((i) => i.id)).toEqual(["c"]);
  });

  it("refuses an action outside the engine's routes without sending it", async () => {
    const panel = mountPanel({
      provider: "claude",
      ok: false,
      items: [item({ id: "t", kind: "trust", label: "Trust the folder", action: { name: "trust", method: "POST", path: "https://evil.test/v1/x" } })],
    });
    fireEvent.click(screen.getByRole("button", { name: "Trust this folder" }));
    expect(await screen.findByText(/the engine asked for an action this app won't run/)).toBeTruthy();
    expect(panel.daemon.requests).toEqual([]);
  });

  it("settles a consent with its action plus accept, then reads the preflight of the repository", async () => {
    const panel = mountPanel(
      { provider: "claude", ok: false, items: [item({ id: "c", kind: "consent", label: "Terms", action: { name: "agree", method: "POST", path: "/v1/providers/claude/consent", body: { v: 2 } } })] },
      { "POST /v1/providers/claude/consent": { body: {} }, "GET /v1/providers/claude/preflight": { body: [] } },
    );
    fireEvent.click(screen.getByRole("button", { name: "Agree" }));
    await waitFor(() => expect(panel.refreshed).toHaveLength(1));
    expect(panel.daemon.calls.map((c) => [c.key, c.body])).toEqual([
      ["POST /v1/providers/claude/consent", { v: 2, accept: true }],
      ["GET /v1/providers/claude/preflight?repo=%2Fr", undefined],
    ]);
    expect(panel.refreshed[0].ok).toBe(true);
  });

  it("reads the list the engine answers when an item without an action is settled", async () => {
    const panel = mountPanel(
      { provider: "codex", ok: false, items: [item({ id: "c", kind: "consent", label: "Terms" }), item({ id: "t", kind: "trust", label: "Folder" })] },
      { "POST /v1/providers/codex/preflight/c": { body: [{ id: "t", kind: "trust", title: "Folder" }] } },
    );
    fireEvent.click(screen.getByRole("button", { name: "Agree" }));
    await waitFor(() => expect(panel.refreshed).toHaveLength(1));
    expect(panel.refreshed[0]).toMatchObject({ provider: "codex", ok: false, items: [{ id: "t", label: "Folder", done: false }] });
    expect(panel.daemon.calls[0].body).toEqual({ accept: true });
  });
});
