// Which repositories' session lists an event may have changed, so the sessions provider asks the engine
// for those lists only instead of relisting every repository after every event.
import type { HiddenParents } from "./agentTree";
import type { Agent, Session, Workspace } from "./daemonClient";
import { rootAgentOf } from "./status";
import type { EventMessage } from "./store";

/** What to reload: every repository, or the named repository roots (possibly none). */
export interface ReloadPlan {
  all: boolean;
  repos: Set<string>;
}

export const nothingToReload = (): ReloadPlan => ({ all: false, repos: new Set() });

// Kinds that report on work in progress and never change what a session list holds.
const QUIET_KINDS = new Set(["job.progress"]);

export interface Listing {
  sessions: Record<string, Session[]>;
  workspaces: Workspace[];
  hidden: HiddenParents;
}

/** Repository of each listed session id, and a way to name an event's session from its agent or workspace. */
function locator({ sessions, workspaces, hidden }: Listing): (event: EventMessage) => string | null {
  const repoOfSession = new Map<string, string>();
  for (const [root, list] of Object.entries(sessions)) for (const session of list) repoOfSession.set(session.id, root);
  let agents: Agent[] | null = null;
  const allAgents = () => (agents ??= workspaces.flatMap((w) => w.agents ?? []));
  const viaAgent = (id: string): string | null => {
    const root = rootAgentOf(allAgents(), id, hidden);
    return root === null ? null : (repoOfSession.get(root) ?? null);
  };
  return (event) => {
    for (const id of [event.root_id, event.agent_id]) {
      if (!id) continue;
      const repo = repoOfSession.get(id) ?? viaAgent(id);
      if (repo) return repo;
    }
    if (event.workspace_id) {
      const workspace = workspaces.find((w) => w.id === event.workspace_id);
      for (const agent of workspace?.agents ?? []) {
        const repo = repoOfSession.get(agent.id) ?? viaAgent(agent.id);
        if (repo) return repo;
      }
    }
    return null;
  };
}

/**
 * The reloads a run of new events asks for: an event that names a listed session (by its root, its agent
 * or its workspace) reloads that session's repository; any other event, or a gap in the event ids (a
 * message was missed), reloads everything. `lastId` is the highest id seen before, or null when unknown.
 */
export function reloadsForEvents(events: readonly EventMessage[], lastId: number | null, listing: Listing): ReloadPlan {
  const plan = nothingToReload();
  const locate = locator(listing);
  let highest = lastId;
  for (const event of events) {
    const id = typeof event.id === "number" ? event.id : null;
    if (highest !== null && id !== null && id > highest + 1) plan.all = true;
    if (id !== null) highest = highest === null ? id : Math.max(highest, id);
    if (plan.all) continue;
    if (QUIET_KINDS.has(event.kind)) continue;
    const repo = locate(event);
    if (repo === null) plan.all = true;
    else plan.repos.add(repo);
  }
  return plan;
}
