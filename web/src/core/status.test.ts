import { describe, expect, it } from "vitest";
import type { Agent, Workspace } from "./daemonClient";
import {
  ageText,
  agentRole,
  agentStatus,
  branchLabel,
  countWorking,
  providerLabel,
  rootAgentOf,
  sessionAge,
} from "./status";

describe("agentStatus", () => {
  const worker = (fields: Partial<Agent>): Agent => ({ id: "w", parent_id: "s", ...fields });
  it.each<[string, Agent, Partial<Workspace>, boolean | undefined, [string, string, string, boolean]]>([
    ["working", { id: "a", status: "processing" }, {}, true, ["●", "working", "busy", false]],
    ["unknown status", { id: "a", status: "thinking" }, {}, true, ["·", "thinking", "normal", false]],
    ["dead agent stops", { id: "a", status: "processing" }, {}, false, ["✕", "stopped", "bad", false]],
    ["dead but paused", { id: "a", status: "paused" }, {}, false, ["‖", "paused", "dim", false]],
    ["dead but done", { id: "a", status: "done" }, {}, false, ["✓", "done", "ok", false]],
    ["waiting needs you", { id: "a", status: "waiting" }, {}, undefined, ["◆", "needs you", "alert", true]],
    ["failed credentials", { id: "a", status: "failed" }, {}, false, ["◆", "credentials need attention", "alert", true]],
    ["asking", { id: "a", status: "idle" }, { asking: "a" }, true, ["◆", "has a question", "alert", true]],
    ["locked", { id: "a", status: "waiting", locked: "bob" }, {}, true, ["·", "locked by bob", "dim", false]],
    ["reported supervisor idle", { id: "a", status: "idle", reported: true }, {}, true, ["✓", "done", "ok", false]],
    ["reported worker to review", worker({ status: "idle", reported: true }), {}, true, ["◆", "to review", "alert", true]],
    ["reported worker under autopilot", worker({ status: "idle", reported: true }), { autopilot: true }, true, ["◇", "to review", "dim", false]],
    ["review changes", worker({ status: "idle", reported: true }), { review: "changes" }, true, ["◆", "changes requested", "alert", true]],
    ["review approved", worker({ status: "idle", reported: true }), { review: "approved" }, true, ["✓", "done", "ok", false]],
    ["review_state approved…", worker({ status: "idle", reported: true }), { review_state: "approved by lead" }, true, ["✓", "done", "ok", false]],
    ["review_state wins", worker({ status: "idle", reported: true }), { review_state: "checks failing", review: "approved" }, true, ["◆", "checks failing", "alert", true]],
    ["reported but still working", worker({ status: "processing", reported: true }), {}, true, ["●", "working", "busy", false]],
    ["review mode is no worker", worker({ status: "idle", reported: true, mode: "review" }), {}, true, ["✓", "done", "ok", false]],
  ])("%s", (_name, agent, workspace, alive, [glyph, label, style, needs]) => {
    expect(agentStatus(agent, { id: "ws", ...workspace }, alive)).toEqual({ glyph, label, style, needs });
  });
});

describe("texts", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [86400, "1d"],
  ])("ageText(%i) = %s", (seconds, text) => {
    expect(ageText(seconds)).toBe(text);
  });

  it.each([
    [{ id: "s", status: "paused", created_at: 0, status_since: 970 }, "paused just now"],
    [{ id: "s", status: "paused", created_at: 0, status_since: 700 }, "paused 5m ago"],
    [{ id: "s", status: "failed", created_at: 1000 - 7200 }, "failed 2h ago"],
    [{ id: "s", status: "processing", created_at: 990 }, "started just now"],
    [{ id: "s", status: "idle", created_at: 1000 - 90000, status_since: 999 }, "started 1d ago"],
  ])("sessionAge %j", (session, text) => {
    expect(sessionAge(session, 1000)).toBe(text);
  });

  it.each([
    ["feature/fix_login-page", "fix login page"],
    ["main", "main"],
    ["a/b/--x__y", " x y"],
  ])("branchLabel(%s)", (branch, text) => {
    expect(branchLabel(branch)).toBe(text);
  });

  it.each([
    ["claude", "Claude Code"],
    ["native", "Local model"],
    ["mystery", "mystery"],
    ["toString", "toString"],
  ])("providerLabel(%s)", (id, label) => {
    expect(providerLabel(id)).toBe(label);
  });
});

describe("agents", () => {
  const workspaces: Workspace[] = [
    { id: "w1", branch: "main", agents: [{ id: "s" }, { id: "helper", parent_id: "s", profile: "tester" }] },
    { id: "w2", branch: "vostrel/fix_the-bug", agents: [{ id: "w", parent_id: "s" }] },
  ];
  it.each([
    ["s", "supervisor"],
    ["helper", "tester"],
    ["w", "fix the bug"],
    ["nobody", "nobody"],
  ])("agentRole(%s)", (id, role) => {
    expect(agentRole(workspaces, id)).toBe(role);
  });

  it("counts working agents", () => {
    const agents: Agent[] = [
      { id: "a", status: "processing" },
      { id: "b", status: "idle", mode: "interactive" },
      { id: "c", status: "paused" },
      { id: "d", status: "idle" },
      { id: "e", status: "idle" },
    ];
    expect(countWorking(agents, { d: false, e: true })).toBe(2);
  });

  it("finds the root across hidden parents and stops on loops", () => {
    const agents: Agent[] = [
      { id: "root" },
      { id: "mid", parent_id: "hiddenA" },
      { id: "leaf", parent_id: "mid" },
      { id: "loop1", parent_id: "loop2" },
      { id: "loop2", parent_id: "loop1" },
    ];
    expect(rootAgentOf(agents, "leaf", { hiddenA: "root" })).toBe("root");
    expect(rootAgentOf(agents, "leaf")).toBe("mid");
    expect(rootAgentOf(agents, "loop1")).toBe("loop2");
    expect(rootAgentOf(agents, "absent")).toBeNull();
  });
});
