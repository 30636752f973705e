import { describe, expect, it, vi } from "vitest";
import { act, render, renderHook, screen } from "@testing-library/react";
import { createAppStore } from "../core/store";
import type { EngineStatus } from "../core/engineStatus";
import { fakeDaemon } from "../testing/fakeDaemon";
import { EngineHealth } from "./EngineHealth";
import { EngineUpgradeCard, useEngineUpgrade } from "./engineUpgrade";

const meta = (api_version: string) => ({ api_version, engine_version: "0.4.0", pid: 1, db_path: "", tmux: false, airgap: false });

describe("EngineHealth", () => {
  it("draws nothing for an ok engine on an open stream", () => {
    const { container } = render(<EngineHealth status={{ state: "ok", meta: meta("1.0") }} connection="open" />);
    expect(container.innerHTML).toBe("");
  });

  it.each<[string, EngineStatus, "closed" | "open" | undefined, string | null, string | null]>([
    ["ok while reconnecting", { state: "ok", meta: meta("1.0") }, "closed", "daemon · reconnecting…", null],
    ["unknown API", { state: "upgrade-engine", meta: meta("") }, "open", null, "vostrel 0.4.0 (API unknown) is older than this app supports (API 1.0 up to 2.0). Upgrade the engine: uv tool upgrade vostrel"],
    ["refused", { state: "refused", message: "agent caller" }, undefined, "daemon · connecting…", "The vostrel engine refused this app (agent caller). Open the app yourself, not from an agent's terminal."],
    ["unreachable", { state: "unreachable", message: "<b>down</b>" }, "open", null, "Can't reach the vostrel engine: <b>down</b>"],
  ])("%s", (_name, status, connection, line, banner) => {
    render(<EngineHealth status={status} connection={connection} />);
    expect(screen.queryByTestId("connection")?.textContent ?? null).toBe(line);
    expect(screen.queryByTestId("engine-banner")?.textContent ?? null).toBe(banner);
  });

  it.each([
    ["idle", "Upgrade the engine", false],
    ["running", "Upgrading…", true],
    ["failed", "Upgrade failed · Retry", false],
  ] as const)("upgrade button while %s", (upgrading, label, disabled) => {
    const onUpgrade = vi.fn();
    render(<EngineHealth status={{ state: "upgrade-engine", meta: meta("0.9") }} onUpgrade={onUpgrade} upgrading={upgrading} />);
    const button = screen.getByTestId("banner-upgrade") as HTMLButtonElement;
    expect(button.textContent).toBe(label);
    expect(button.disabled).toBe(disabled);
  });
});

describe("useEngineUpgrade", () => {
  function setup() {
    const store = createAppStore();
    store.dispatch({ type: "stream", message: { type: "event", id: 3, kind: "job.done", payload: { job: "j1" } } });
    const { client } = fakeDaemon({ "POST /v1/engine/upgrade": { body: { job: "j1" } } });
    const hook = renderHook(() => useEngineUpgrade(client, store));
    const push = (id: number, kind: string, payload: Record<string, unknown>) =>
      act(() => store.dispatch({ type: "stream", message: { type: "event", id, kind, payload } }));
    return { hook, push };
  }

  it("follows only its job's events after the start", async () => {
    const { hook, push } = setup();
    await act(() => hook.result.current.start());
    expect(hook.result.current.state).toEqual({ kind: "running", job: "j1", stage: null });
    push(4, "job.progress", { job: "other", stage: "elsewhere" });
    push(5, "job.progress", { job: "j1", stage: "downloading", text: "ignored" });
    expect(hook.result.current.state).toEqual({ kind: "running", job: "j1", stage: "downloading" });
    push(6, "job.failed", { job: "j1", error: { tail: "not a list" } });
    expect(hook.result.current.state).toEqual({ kind: "failed", lines: [], message: "uv tool upgrade vostrel didn't finish" });
    render(<EngineUpgradeCard state={hook.result.current.state} onDismiss={() => {}} />);
    expect(screen.getByRole("status", { name: "Engine update" }).textContent).toContain("The update didn't finish: uv tool upgrade vostrel didn't finish");
    expect(screen.queryByTestId("upgrade-log")).toBeNull();
  });
});
