import { describe, expect, it } from "vitest";
import type { Workspace } from "./daemonClient";
import {
  agentAge,
  buildAgentTree,
  findTreeNode,
  nearestShownAncestor,
  sessionMembers,
  treeAgentIds,
  unknownParents,
  workspaceRepo,
  type TreeNode,
} from "./agentTree";

const shape = (node: TreeNode | null): unknown =>
  node ? [node.agent.id, ...node.children.map(shape)] : null;

const workspaces: Workspace[] = [
  { id: "repo/s", path: "/r", agents: [{ id: "s" }, { id: "w1", parent_id: "s" }] },
  { id: "repo/w", path: "/r/.wt/w", agents: [{ id: "w2", parent_id: "w1" }, { id: "orphan", parent_id: "gone" }] },
  { id: "other/x", path: "/o", agents: [{ id: "x" }] },
];

describe("agent tree", () => {
  it("builds the tree in snapshot order and leaves an unknown parent out", () => {
    const tree = buildAgentTree(workspaces, "s");
    expect(shape(tree)).toEqual(["s", ["w1", ["w2"]]]);
    expect(unknownParents(workspaces)).toEqual(["gone"]);
    expect([...treeAgentIds(tree)]).toEqual(["s", "w1", "w2"]);
    expect(findTreeNode(tree, "w2")?.workspace.id).toBe("repo/w");
    expect(findTreeNode(tree, "orphan")).toBeNull();
  });

  it("hangs a worker under its nearest shown ancestor once the hidden map leads there", () => {
    const hidden = { gone: "mid", mid: "w1" };
    expect(shape(buildAgentTree(workspaces, "s", hidden))).toEqual(["s", ["w1", ["w2"], ["orphan"]]]);
    expect(unknownParents(workspaces, hidden)).toEqual([]);
    expect(unknownParents(workspaces, { gone: "further" })).toEqual(["further"]);
  });

  it("survives parent loops", () => {
    const loop: Workspace[] = [{ id: "w", agents: [{ id: "a", parent_id: "b" }, { id: "b", parent_id: "a" }, { id: "c", parent_id: "h1" }] }];
    expect(shape(buildAgentTree(loop, "a"))).toEqual(["a", ["b"]]);
    expect(nearestShownAncestor({ id: "c", parent_id: "h1" }, new Set(), { h1: "h2", h2: "h1" })).toBeNull();
    expect(unknownParents(loop, { h1: "h2", h2: "h1" })).toEqual([]);
  });

  it("answers null for a root not in the snapshot", () => {
    const tree = buildAgentTree(workspaces, "nope");
    expect(tree).toBeNull();
    expect(treeAgentIds(tree).size).toBe(0);
    expect(findTreeNode(tree, "s")).toBeNull();
  });

  it("counts members known only through the hidden map, session workspace first", () => {
    const members = sessionMembers(workspaces, "s", "other/x", { gone: "w1" });
    expect(members.agents.map((a) => a.id)).toEqual(["s", "w1", "w2", "orphan"]);
    expect(members.workspaces.map((w) => w.id)).toEqual(["other/x", "repo/s", "repo/w"]);
    expect(sessionMembers(workspaces, "s", null).agents.map((a) => a.id)).toEqual(["s", "w1", "w2"]);
  });
});

describe("agentAge", () => {
  it.each([
    [null, null],
    [1030, "0s"],
    [1000 - 59.6, "1m"],
    [1000 - 59.4, "59s"],
    [1000 - 3599, "59m"],
    [1000 - 3600, "1h"],
    [1000 - 86400, "1d"],
  ])("%s gives %s", (time, text) => {
    expect(agentAge(time, 1000)).toBe(text);
  });
});

describe("workspaceRepo", () => {
  const repos = [
    { repo_root: "/a", name: "a" },
    { repo_root: "/a/b/", name: "b" },
    { repo_root: "/z", name: "zed" },
  ];
  it.each([
    [{ id: "x", path: "/a/b/c" }, "/a/b/"],
    [{ id: "x", path: "/a/bc" }, "/a"],
    [{ id: "x", path: "/a" }, "/a"],
    [{ id: "zed/w", path: "/elsewhere" }, "/z"],
    [{ id: "none/w", path: "/elsewhere" }, "fallback"],
  ])("%j is in %s", (workspace, root) => {
    expect(workspaceRepo(workspace, repos, "fallback")).toBe(root);
  });
});
