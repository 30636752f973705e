import { describe, expect, it } from "vitest";
import { AgentForest } from "./agentForest";
import { buildAgentTree, unknownParents, type TreeNode } from "./agentTree";
import { checkedAction } from "./daemonClient";
import { checkedAgo, goalOf, goalPhase, isGoalEvent, milestoneLabel, type Goal } from "./goal";
import { isWebAddress } from "./openAddress";
import { UNKNOWN_READINESS, isReadinessEvent, readinessOf, type Readiness } from "./readiness";
import type { EventMessage } from "./store";

const event = (kind: string, fields: Partial<EventMessage> = {}): EventMessage => ({ type: "event", id: 1, kind, ...fields });

describe("readiness and goal events", () => {
  it.each([
    ["session.pr.opened, same root", event("session.pr.opened", { root_id: "S" }), true, true],
    ["session.edited of another session", event("session.edited", { root_id: "T", agent_id: "T" }), false, false],
    ["session.edited by the session's root agent under another root", event("session.edited", { root_id: "T", agent_id: "S" }), true, false],
    ["session.edited with no root", event("session.edited", { root_id: null }), true, false],
    ["autopilot.* with no root", event("autopilot.enabled", {}), true, true],
    ["job.done of a PR", event("job.done", { root_id: "S", payload: { job_kind: "session.pr" } }), true, true],
    ["job.failed of a goal check", event("job.failed", { payload: { job_kind: "goal.check" } }), true, true],
    ["job.done of a clone", event("job.done", { payload: { job_kind: "repo.clone" } }), false, false],
    ["agent.status", event("agent.status", { root_id: "S" }), false, false],
    ["autopilot.* of another root", event("autopilot.paused", { root_id: "T" }), false, false],
  ])("%s", (_name, message, readiness, goal) => {
    expect(isReadinessEvent(message, "S")).toBe(readiness);
    expect(isGoalEvent(message, "S")).toBe(goal);
  });
});

const passed = { status: "passed" };
const ready: Readiness = { state: "ready", reasons: [], pr: null };
const notReady: Readiness = { state: "not_ready", reasons: ["x"], pr: null };
const withPr: Readiness = { state: "ready", reasons: [], pr: { url: "https://h/pr/1" } };

describe("goal phase", () => {
  it.each<[string, Goal, Readiness, string, string | null]>([
    ["no milestones, unknown readiness", {}, UNKNOWN_READINESS, "in_progress", null],
    ["all passed, unknown readiness", { milestones: [passed, passed] }, UNKNOWN_READINESS, "in_review", null],
    ["all passed and done, unknown readiness", { milestones: [passed], state: "done" }, UNKNOWN_READINESS, "done", null],
    ["all passed and done, but judged not ready", { milestones: [passed], state: "done" }, notReady, "in_review", null],
    ["ready with open milestones", { milestones: [{ status: "running" }] }, ready, "ready_for_pr", null],
    ["a PR named by the readiness", {}, withPr, "pr_open", "https://h/pr/1"],
    ["the engine's own phase wins", { goal_phase: "in_review", pr_url: "https://h/pr/2" }, withPr, "in_review", "https://h/pr/2"],
    ["an unknown engine phase is ignored", { goal_phase: "later" }, ready, "ready_for_pr", null],
  ])("%s", (_name, goal, readiness, phase, pr) => {
    expect(goalPhase(goal, readiness)).toEqual({ phase, pr });
  });

  it.each([
    [{ phase: "in_review", status: "passed" }, "In review"],
    [{ phase: "blocked" }, null],
    [{ status: "passed" }, "Done"],
    [{ state: "regressed", status: "passed" }, "In progress"],
    [{ state: "not_done" }, "In progress"],
    [{ status: "running" }, null],
  ])("milestone %j reads %s", (milestone, label) => {
    expect(milestoneLabel(milestone)).toBe(label);
  });

  it.each([
    [0, "just now"],
    [59, "just now"],
    [90, "2 min ago"],
    [3599, "60 min ago"],
    [3600 * 5, "5h ago"],
    [86400 * 3, "3d ago"],
    [-30, "just now"],
  ])("%i s ago reads %s", (ago, text) => {
    expect(checkedAgo(1_000_000 - ago, 1_000_000)).toBe(text);
  });

  it("an empty answer means no goal, an object is the goal", () => {
    expect(goalOf(undefined)).toBeNull();
    expect(goalOf(null)).toBeNull();
    expect(goalOf({ goal: "g" })).toEqual({ goal: "g" });
    expect(readinessOf({ ready: true, pr: { url: "u" } })).toEqual({ state: "ready", reasons: [], pr: { url: "u" } });
  });
});

describe("engine-given actions and addresses", () => {
  it.each([
    [{ method: "PUT", path: "/v1/keys/OPENAI_API_KEY" }, true],
    [{ method: "post", path: "/v1/providers/claude/trust?repo=%2Fhome%2Fu" }, true],
    [{ method: "TRACE", path: "/v1/keys/X" }, false],
    [{ path: "/v1/keys/X" }, false],
    [{ method: "POST", path: "/v1/../admin" }, false],
    [{ method: "POST", path: "/v1/a/%2e%2e/b" }, false],
    [{ method: "POST", path: "//evil.test/v1/x" }, false],
    [{ method: "POST", path: "/v1//x" }, false],
    [{ method: "POST", path: "https://evil.test/v1/x" }, false],
    [{ method: "POST", path: "/v2/x" }, false],
    [{ method: "POST", path: "/v1/x\\..\\y" }, false],
  ])("%j runs: %s", (action, runs) => {
    expect("refused" in checkedAction(action)).toBe(!runs);
  });

  it.each([
    ["https://github.com/o/r/pull/1", true],
    ["http://git.local/pr/2", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["https://", false],
    ["vostrel://localhost/", false],
    [42, false],
  ])("%s opens: %s", (url, opens) => {
    expect(isWebAddress(url)).toBe(opens);
  });
});

const agent = (id: string, parent: string | null) => ({ id, parent_id: parent, status: "idle" });

describe("agent forest", () => {
  const workspaces = [
    { id: "w1", agents: [agent("S", null), agent("A", "S")] },
    { id: "w2", agents: [agent("B", "hidden-1"), agent("L1", "L2"), agent("L2", "L1")] },
    { id: "w3", agents: [agent("T", null), agent("C", "A")] },
  ];
  const hidden = { "hidden-1": "A" };
  const shape = (node: TreeNode | null): unknown => (node ? [node.agent.id, node.children.map(shape)] : null);

  it.each(["S", "A", "T", "L1", "L2", "nobody"])("builds the same tree as buildAgentTree for %s", (root) => {
    expect(shape(new AgentForest(workspaces, hidden).tree(root))).toEqual(shape(buildAgentTree(workspaces, root, hidden)));
  });

  it("keeps a tree's identity when only another session's agents changed", () => {
    const first = new AgentForest(workspaces, hidden);
    const before = { T: first.tree("T"), L1: first.tree("L1") };
    const changed = workspaces.map((w) => (w.id === "w3" ? { ...w, agents: [{ ...agent("T", null), status: "processing" }, agent("C", "A")] } : w));
    const second = new AgentForest(changed, hidden, first);
    expect(second.tree("T")).not.toBe(before.T);
    expect(second.tree("T")?.agent.status).toBe("processing");
    expect(second.tree("L1")).toBe(before.L1);
  });

  it("follows a run of changes as a fresh build would, keeping untouched trees from generation to generation", () => {
    const setStatus = (ws: typeof workspaces, id: string, status: string) =>
      ws.map((w) => (w.agents.some((a) => a.id === id) ? { ...w, agents: w.agents.map((a) => (a.id === id ? { ...a, status } : a)) } : w));
    const steps: ((ws: typeof workspaces) => typeof workspaces)[] = [
      (ws) => setStatus(ws, "C", "waiting"), // a member of S's tree living in T's workspace
      (ws) => setStatus(ws, "T", "processing"),
      (ws) => ws.map((w) => (w.id === "w1" ? { ...w, agents: [...w.agents, agent("D", "S")] } : w)), // a new agent
      (ws) => ws.map((w) => (w.id === "w3" ? { ...w, agents: [agent("T", null), agent("C", "T")] } : w)), // C moves
      (ws) => setStatus(ws, "D", "done"),
    ];
    const full = (node: TreeNode | null): unknown => (node ? [node.agent.id, node.agent.status, node.children.map(full)] : null);
    let ws = workspaces;
    let forest = new AgentForest(ws, hidden);
    const roots = ["S", "T", "L1"];
    let trees = roots.map((root) => forest.tree(root));
    for (const step of steps) {
      const next = step(ws);
      const nextForest = new AgentForest(next, hidden, forest);
      const nextTrees = roots.map((root) => nextForest.tree(root));
      roots.forEach((root, i) => {
        expect(full(nextTrees[i])).toEqual(full(buildAgentTree(next, root, hidden)));
        // A tree whose every agent and workspace object is the one shown before stays the same object.
        const objects = (node: TreeNode | null): unknown[] => (node ? [node.agent, node.workspace, ...node.children.flatMap(objects)] : []);
        const [now, then] = [objects(nextTrees[i]), objects(trees[i])];
        const untouched = now.length === then.length && now.every((o, k) => o === then[k]);
        expect(nextTrees[i] === trees[i]).toBe(untouched);
      });
      expect(nextForest.unknownParents).toEqual(unknownParents(next, hidden));
      [ws, forest, trees] = [next, nextForest, nextTrees];
    }
  });
});
