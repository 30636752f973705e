import { agentEntries, nearestShownAncestor, type HiddenParents, type TreeNode } from "./agentTree";
import type { Workspace } from "./daemonClient";

/**
 * Every session's agent tree from one snapshot, built in one pass and per root on demand. The same
 * trees as `buildAgentTree`; a tree whose agents and workspaces did not change keeps its identity
 * from the forest before, so rows that show it need not render again.
 */
export class AgentForest {
  private entries;
  private children = new Map<string, number[]>();
  private rootIndex = new Map<string, number>();
  private built = new Map<string, TreeNode | null>();

  constructor(
    workspaces: Workspace[],
    hidden: HiddenParents,
    private previous: AgentForest | null = null,
  ) {
    // Only one generation back is kept, so forests never chain up.
    if (previous) previous.previous = null;
    this.entries = agentEntries(workspaces);
    const shown = new Set(this.entries.map((e) => e.agent.id));
    this.entries.forEach((entry, index) => {
      if (!this.rootIndex.has(entry.agent.id)) this.rootIndex.set(entry.agent.id, index);
      const ancestor = nearestShownAncestor(entry.agent, shown, hidden);
      if (!ancestor || !("shown" in ancestor)) return;
      const list = this.children.get(ancestor.shown);
      if (list) list.push(index);
      else this.children.set(ancestor.shown, [index]);
    });
  }

  tree(rootId: string): TreeNode | null {
    if (this.built.has(rootId)) return this.built.get(rootId) ?? null;
    const index = this.rootIndex.get(rootId);
    let tree: TreeNode | null = null;
    if (index !== undefined) {
      const visited = new Set<number>();
      const build = (at: number): TreeNode => {
        visited.add(at);
        const kids: TreeNode[] = [];
        for (const child of this.children.get(this.entries[at].agent.id) ?? []) if (!visited.has(child)) kids.push(build(child));
        return { ...this.entries[at], children: kids };
      };
      tree = build(index);
      const before = this.previous?.built.get(rootId);
      if (before && sameTree(before, tree)) tree = before;
    }
    this.built.set(rootId, tree);
    return tree;
  }
}

function sameTree(a: TreeNode, b: TreeNode): boolean {
  return (
    a.agent === b.agent &&
    a.workspace === b.workspace &&
    a.children.length === b.children.length &&
    a.children.every((child, i) => sameTree(child, b.children[i]))
  );
}

const forests = new WeakMap<Workspace[], { hidden: HiddenParents; forest: AgentForest }>();
let latest: AgentForest | null = null;

/** The forest of a snapshot, kept while that snapshot is current. */
export function forestOf(workspaces: Workspace[], hidden: HiddenParents): AgentForest {
  const known = forests.get(workspaces);
  if (known && known.hidden === hidden) return known.forest;
  const forest = new AgentForest(workspaces, hidden, latest);
  forests.set(workspaces, { hidden, forest });
  latest = forest;
  return forest;
}
