import { agentEntries, nearestShownAncestor, type AgentEntry, type HiddenParents, type TreeNode } from "./agentTree";
import type { Workspace } from "./daemonClient";

/** The same agents with the same parents, in the same order: only statuses and other fields may differ. */
function sameShape(before: Workspace[], after: Workspace[]): boolean {
  if (before.length !== after.length) return false;
  for (let i = 0; i < after.length; i++) {
    if (before[i] === after[i]) continue;
    const a = before[i].agents ?? [];
    const b = after[i].agents ?? [];
    if (a.length !== b.length) return false;
    for (let k = 0; k < b.length; k++) if (a[k].id !== b[k].id || (a[k].parent_id ?? null) !== (b[k].parent_id ?? null)) return false;
  }
  return true;
}

interface Shape {
  children: Map<string, number[]>;
  rootIndex: Map<string, number>;
  unknownParents: string[];
  /** Entry indices of each root's tree, filled as trees are built. */
  members: Map<string, number[]>;
}

/**
 * Every session's agent tree from one snapshot, built in one pass and per root on demand. The same
 * trees as `buildAgentTree`; a tree whose agents and workspaces did not change keeps its identity
 * from the forest before, so rows that show it need not render again. When only fields of agents
 * changed (a status, say), the tree structure of the forest before is reused and a tree is checked
 * by its own entries alone.
 */
export class AgentForest {
  private entries: AgentEntry[];
  private shape: Shape;
  private built = new Map<string, TreeNode | null>();

  constructor(
    private workspaces: Workspace[],
    private hidden: HiddenParents,
    private previous: AgentForest | null = null,
  ) {
    // Only one generation back is kept, so forests never chain up.
    if (previous) previous.previous = null;
    if (previous && previous.hidden === hidden && sameShape(previous.workspaces, workspaces)) {
      this.shape = previous.shape;
      this.entries = [];
      let at = 0;
      for (let i = 0; i < workspaces.length; i++) {
        const workspace = workspaces[i];
        const agents = workspace.agents ?? [];
        if (workspace === previous.workspaces[i]) {
          for (let k = 0; k < agents.length; k++) this.entries.push(previous.entries[at + k]);
        } else {
          for (let k = 0; k < agents.length; k++) {
            const old = previous.entries[at + k];
            this.entries.push(old.agent === agents[k] && old.workspace === workspace ? old : { agent: agents[k], workspace });
          }
        }
        at += agents.length;
      }
      return;
    }
    this.entries = agentEntries(workspaces);
    this.shape = { children: new Map(), rootIndex: new Map(), unknownParents: [], members: new Map() };
    const { children, rootIndex, unknownParents } = this.shape;
    const shown = new Set(this.entries.map((e) => e.agent.id));
    const unknown = new Set<string>();
    this.entries.forEach((entry, index) => {
      if (!rootIndex.has(entry.agent.id)) rootIndex.set(entry.agent.id, index);
      const ancestor = nearestShownAncestor(entry.agent, shown, hidden);
      if (ancestor && "unknown" in ancestor && !unknown.has(ancestor.unknown)) {
        unknown.add(ancestor.unknown);
        unknownParents.push(ancestor.unknown);
      }
      if (!ancestor || !("shown" in ancestor)) return;
      const list = children.get(ancestor.shown);
      if (list) list.push(index);
      else children.set(ancestor.shown, [index]);
    });
  }

  /** The parent ids `unknownParents` answers for this snapshot. */
  get unknownParents(): string[] {
    return this.shape.unknownParents;
  }

  tree(rootId: string): TreeNode | null {
    if (this.built.has(rootId)) return this.built.get(rootId) ?? null;
    const before = this.previous?.built.get(rootId);
    const members = this.shape.members.get(rootId);
    if (before !== undefined && members && this.previous?.shape === this.shape) {
      const previous = this.previous;
      if (members.every((i) => this.entries[i] === previous.entries[i])) {
        this.built.set(rootId, before);
        return before;
      }
    }
    const index = this.shape.rootIndex.get(rootId);
    let tree: TreeNode | null = null;
    if (index !== undefined) {
      const visited = new Set<number>();
      const build = (at: number): TreeNode => {
        visited.add(at);
        const kids: TreeNode[] = [];
        for (const child of this.shape.children.get(this.entries[at].agent.id) ?? []) if (!visited.has(child)) kids.push(build(child));
        return { ...this.entries[at], children: kids };
      };
      tree = build(index);
      this.shape.members.set(rootId, [...visited]);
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
