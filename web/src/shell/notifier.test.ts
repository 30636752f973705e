import { describe, expect, it, vi } from "vitest";
import type { InboxItem } from "../core/daemonClient";
import { desktopNotifier, startNotifier } from "./notifier";
import { createAppStore, type AppStore } from "../core/store";

const item = (kind: string, agent_id?: string, reason = "r"): InboxItem => ({ id: `${kind}-${agent_id}`, kind, agent_id, reason });

function harness() {
  const store = createAppStore();
  const posted: string[] = [];
  const counts: number[] = [];
  startNotifier(store, { notify: (t, b) => posted.push(`${t} | ${b}`), count: (n) => counts.push(n) });
  const snapshot = (inbox: InboxItem[]) => store.dispatch({ type: "snapshot", workspaces: [], inbox });
  const event = (id: number, kind: string, fields: object = {}) =>
    store.dispatch({ type: "stream", message: { type: "event", id, kind, ...fields } });
  return { store, posted, counts, snapshot, event };
}

describe("startNotifier", () => {
  it("posts nothing for items already waiting at start, then once per new key", () => {
    const h = harness();
    expect(h.counts).toEqual([]);
    h.snapshot([item("question", "a1")]);
    expect(h.posted).toEqual([]);
    expect(h.counts).toEqual([1]);
    h.snapshot([item("question", "a1"), item("plan", "a2", "plan ready"), item("plan", "a2", "again"), item("org_notice", undefined, "hi")]);
    expect(h.posted).toEqual(["Plan to approve | a2: plan ready", "Org notice | hi"]);
    expect(h.counts).toEqual([1, 4]);
  });

  it("posts again for a key that left and came back, and nothing when an item leaves", () => {
    const h = harness();
    h.snapshot([]);
    expect(h.counts).toEqual([0]);
    h.snapshot([item("waiting", "a1")]);
    h.snapshot([]);
    h.snapshot([item("waiting", "a1")]);
    expect(h.posted).toHaveLength(2);
    expect(h.counts).toEqual([0, 1, 0, 1]);
  });

  it("skips pull-request events replayed before the first snapshot and posts later ones", () => {
    const h = harness();
    h.event(3, "session.pr_ready", { root_id: "old" });
    h.snapshot([]);
    h.event(4, "session.pr_ready", { root_id: "r1" });
    h.event(5, "agent.status");
    h.event(6, "session.pr_ready", {});
    expect(h.posted).toEqual([
      "Ready for a pull request | r1: every milestone passed and nothing is running. Review its changes and open the PR.",
      "Ready for a pull request | a session: every milestone passed and nothing is running. Review its changes and open the PR.",
    ]);
  });

  it("counts an automatic build's pending update in the tray", () => {
    const h = harness();
    h.snapshot([item("a", "1"), item("b", "2"), item("c", "3")]);
    const status = { automatic: true, updated: "2.0.0" } as unknown as NonNullable<ReturnType<AppStore["getState"]>["appUpdate"]>;
    h.store.dispatch({ type: "app_update", status });
    h.store.dispatch({ type: "app_update", status: null });
    expect(h.counts).toEqual([3, 4, 3]);
  });
});

describe("desktopNotifier", () => {
  it("asks for permission once per page and posts only when granted", async () => {
    const calls: [string, unknown][] = [];
    const call = vi.fn(async (cmd: string, args?: object) => {
      calls.push([cmd, args]);
      if (cmd === "plugin:notification|is_permission_granted") return false;
      if (cmd === "plugin:notification|request_permission") return "granted";
      return null;
    });
    const n = desktopNotifier(call);
    n.notify("T", "b1");
    n.notify("T", "b2");
    await vi.waitFor(() => expect(calls.filter(([c]) => c === "plugin:notification|notify")).toHaveLength(2));
    expect(calls.filter(([c]) => c.includes("permission"))).toHaveLength(2);
    expect(calls.at(-1)).toEqual(["plugin:notification|notify", { options: { title: "T", body: "b2" } }]);
  });

  it("posts nothing after a refusal and ignores a failed count", async () => {
    const call = vi.fn(async (cmd: string) => {
      if (cmd === "set_inbox_count") throw new Error("no tray");
      return cmd.endsWith("request_permission") ? "denied" : false;
    });
    const n = desktopNotifier(call);
    n.notify("T", "b");
    n.count(2);
    await vi.waitFor(() => expect(call).toHaveBeenCalledWith("plugin:notification|request_permission"));
    await Promise.resolve();
    expect(call).not.toHaveBeenCalledWith("plugin:notification|notify", expect.anything());
    expect(call).toHaveBeenCalledWith("set_inbox_count", { count: 2 });
  });
});
