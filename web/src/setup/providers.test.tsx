import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../core/store";
import { StoreContext } from "../core/storeContext";
import { fakeDaemon } from "../testing/fakeDaemon";
import {
  anySignedIn,
  isInstalled,
  isOnboarded,
  joinNames,
  markOnboarded,
  needsSignIn,
  providerCopy,
  providerProblems,
  type ProviderRow,
} from "./providers";
import { useInstalls } from "./useInstalls";

afterEach(() => vi.restoreAllMocks());

describe("provider rows", () => {
  it.each<[string, ProviderRow, boolean, boolean]>([
    ["installed and signed in", { provider: "claude", state: "installed", path: "/c", signed_in: true }, true, false],
    ["installed with an empty path", { provider: "claude", state: "installed", path: "", signed_in: true }, false, false],
    ["sign-in not confirmed", { provider: "claude", state: "installed", path: "/c", signed_in: null }, true, true],
    ["off", { provider: "claude", state: "off", path: "/c", signed_in: true }, false, false],
  ])("%s", (_name, row, installed, needs) => {
    expect(isInstalled(row)).toBe(installed);
    expect(needsSignIn(row)).toBe(needs);
    expect(anySignedIn([row])).toBe(installed && !needs);
  });

  it("names a provider the catalogue lacks by its row", () => {
    const copy = providerCopy({ provider: "kimi", name: "Kimi" });
    expect(copy).toMatchObject({ name: "Kimi", maker: "Kimi", signin: "Kimi", account: "its own account", blurb: "" });
    expect(copy.installer.label).toBe("");
    expect(providerCopy({ provider: "constructor" }).name).toBe("constructor");
  });

  it("lists signed-out rows, then failed installs", () => {
    const rows: ProviderRow[] = [
      { provider: "claude", state: "installed", path: "/c", signed_in: false },
      { provider: "codex", state: "installed", path: "/x", signed_in: null },
    ];
    expect(providerProblems(rows, { opencode: { status: "failed", lines: [] }, codex: { status: "running", lines: [] } })).toEqual([
      { provider: "claude", kind: "signed_out", text: "Claude Code signed out" },
      { provider: "opencode", kind: "install_failed", text: "OpenCode install failed" },
    ]);
  });

  it.each([
    [[], ""],
    [["a"], "a"],
    [["a", "b"], "a and b"],
    [["a", "b", "c"], "a, b and c"],
  ])("joinNames %j", (names, text) => {
    expect(joinNames(names)).toBe(text);
  });

  it("a storage that throws counts as not onboarded, and marking does not fail", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(isOnboarded()).toBe(false);
    expect(() => markOnboarded()).not.toThrow();
  });
});

describe("useInstalls", () => {
  function setup() {
    const answers: Record<string, (value: { body: unknown }) => void> = {};
    const daemon = fakeDaemon({
      "POST /v1/providers/claude/install": () => new Promise((resolve) => (answers.claude = resolve)),
      "POST /v1/providers/codex/install": () => new Promise((resolve) => (answers.codex = resolve)),
    });
    const store = createAppStore();
    let id = 0;
    const event = (kind: string, payload: Record<string, unknown>) =>
      act(() => store.dispatch({ type: "stream", message: { type: "event", id: ++id, kind, payload } }));
    const onDone = vi.fn();
    const wrapper = ({ children }: { children: ReactNode }) => <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
    const hook = renderHook(() => useInstalls(daemon.client, onDone), { wrapper });
    return { answers, event, onDone, hook };
  }

  it("completes an install whose done event came before its job id", async () => {
    const { answers, event, onDone, hook } = setup();
    act(() => hook.result.current.start("claude"));
    expect(hook.result.current.installs.claude.status).toBe("starting");
    await act(async () => {});
    event("job.progress", { job: "j1", line: "fetching" });
    event("job.done", { job: "j1" });
    await act(async () => answers.claude({ body: { job: "j1" } }));
    expect(hook.result.current.installs.claude).toEqual({ status: "done", lines: ["fetching"], job: "j1" });
    expect(onDone).toHaveBeenCalledWith("claude");
  });

  it("two installs each follow only their own job", async () => {
    const { answers, event, hook } = setup();
    act(() => hook.result.current.start("claude"));
    act(() => hook.result.current.start("codex"));
    await act(async () => {});
    await act(async () => answers.claude({ body: { job: "j1" } }));
    await act(async () => answers.codex({ body: { job: "j2" } }));
    event("job.failed", { job: "j2", error: {} });
    event("job.progress", { job: "j1", text: "still going" });
    expect(hook.result.current.installs.codex).toMatchObject({ status: "failed", error: "the installer failed" });
    expect(hook.result.current.installs.claude).toMatchObject({ status: "running", lines: ["still going"] });
  });

  it("a forgotten install is not brought back by its late answer or events", async () => {
    const { answers, event, hook } = setup();
    act(() => hook.result.current.start("claude"));
    await act(async () => {});
    act(() => hook.result.current.forget("claude"));
    await act(async () => answers.claude({ body: { job: "j1" } }));
    event("job.done", { job: "j1" });
    expect(hook.result.current.installs).toEqual({});
  });

  it("needs the store", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useInstalls(null, () => {}))).toThrow("useInstalls needs a <StoreContext.Provider>");
  });
});
