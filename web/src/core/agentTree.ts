import type { Agent, Repo, Workspace } from "./daemonClient";

export type HiddenParents = Record<string, string | null>;

export interface AgentEntry {
  agent: Agent;
  workspace: Workspace;
}

export interface TreeNode extends AgentEntry {
  children: TreeNode[];
}

export type Ancestor = { shown: string } | { unknown: string } | null;

const hasOwn = (map: object, key: string) => Object.prototype.hasOwnProperty.call(map, key);

export function agentEntries(workspaces: Workspace[]): AgentEntry[] {
  return workspaces.flatMap((workspace) => (workspace.agents ?? []).map((agent) => ({ agent, workspace })));
}

export function nearestShownAncestor(agent: Agent, shown: Set<string>, hidden: HiddenParents = {}): Ancestor {
  const visited = new Set<string>();
  let id = agent.parent_id ?? null;
  while (id !== null && !visited.has(id)) {
    if (shown.has(id)) return { shown: id };
    if (!hasOwn(hidden, id)) return { unknown: id };
    visited.add(id);
    id = hidden[id] ?? null;
  }
  return null;
}

export function buildAgentTree(workspaces: Workspace[], rootId: string, hidden: HiddenParents = {}): TreeNode | null {
  const entries = agentEntries(workspaces);
  const shown = new Set(entries.map((e) => e.agent.id));
  const treeParent = entries.map((e) => {
    const ancestor = nearestShownAncestor(e.agent, shown, hidden);
    return ancestor && "shown" in ancestor ? ancestor.shown : null;
  });
  const visited = new Set<number>();
  const build = (index: number): TreeNode => {
    visited.add(index);
    const children: TreeNode[] = [];
    entries.forEach((_entry, child) => {
      if (treeParent[child] === entries[index].agent.id && !visited.has(child)) children.push(build(child));
    });
    return { ...entries[index], children };
  };
  const rootIndex = entries.findIndex((e) => e.agent.id === rootId);
  return rootIndex < 0 ? null : build(rootIndex);
}

export function unknownParents(workspaces: Workspace[], hidden: HiddenParents = {}): string[] {
  const entries = agentEntries(workspaces);
  const shown = new Set(entries.map((e) => e.agent.id));
  const ids: string[] = [];
  for (const { agent } of entries) {
    const ancestor = nearestShownAncestor(agent, shown, hidden);
    if (ancestor && "unknown" in ancestor && !ids.includes(ancestor.unknown)) ids.push(ancestor.unknown);
  }
  return ids;
}

export function treeAgentIds(tree: TreeNode | null): Set<string> {
  const ids = new Set<string>();
  const walk = (node: TreeNode) => {
    ids.add(node.agent.id);
    node.children.forEach(walk);
  };
  if (tree) walk(tree);
  return ids;
}

export function findTreeNode(tree: TreeNode | null, id: string): TreeNode | null {
  if (!tree) return null;
  if (tree.agent.id === id) return tree;
  for (const child of tree.children) {
    const found = findTreeNode(child, id);
    if (found) return found;
  }
  return null;
}

export function agentAge(time: number | null | undefined, now = Date.now() / 1000): string | null {
  if (time === null || time === undefined) return null;
  const n = Math.max(0, Math.round(now - time));
  if (n < 60) return `${n}s`;
  if (n < 3600) return `${Math.floor(n / 60)}m`;
  if (n < 86400) return `${Math.floor(n / 3600)}h`;
  return `${Math.floor(n / 86400)}d`;
}

export function workspaceRepo(workspace: Workspace, repos: Repo[], fallback: string): string {
  const path = workspace.path ?? "";
  let best: string | null = null;
  for (const { repo_root: root } of repos) {
    const matches = root === path || path.startsWith(`${root.replace(/\/+$/, "")}/`);
    if (matches && (best === null || root.length > best.length)) best = root;
  }
  if (best !== null) return best;
  const prefix = workspace.id.split("/")[0];
  return repos.find((r) => r.name === prefix)?.repo_root ?? fallback;
}

export function sessionMembers(
  workspaces: Workspace[],
  rootId: string,
  sessionWorkspaceId: string | null,
  hidden: HiddenParents = {},
): { agents: Agent[]; workspaces: Workspace[] } {
  const entries = agentEntries(workspaces);
  const byId = new Map(entries.map((e) => [e.agent.id, e.agent]));
  const parentOf = (id: string): string | null =>
    byId.has(id) ? (byId.get(id)?.parent_id ?? null) : hasOwn(hidden, id) ? hidden[id] : null;
  const isMember = (id: string) => {
    const seen = new Set<string>();
    let current: string | null = id;
    while (current !== null && !seen.has(current)) {
      if (current === rootId) return true;
      seen.add(current);
      current = parentOf(current);
    }
    return false;
  };
  const members = entries.filter((e) => isMember(e.agent.id));
  const memberWorkspaces: Workspace[] = [];
  const sessionWorkspace = workspaces.find((w) => w.id === sessionWorkspaceId);
  if (sessionWorkspace) memberWorkspaces.push(sessionWorkspace);
  for (const { workspace } of members) if (!memberWorkspaces.includes(workspace)) memberWorkspaces.push(workspace);
  return { agents: members.map((e) => e.agent), workspaces: memberWorkspaces };
}
