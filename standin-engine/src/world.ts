import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { clone, isObject, resolveTimes, type Json, type JsonObject } from "./json.js";

export interface EventMessage {
  type: "event";
  id: number;
  kind: string;
  payload: JsonObject;
  agent_id: string | null;
  workspace_id: string | null;
  root_id: string | null;
  ts: number;
}

export type StreamMessage = EventMessage | JsonObject;
export type Listener = (message: StreamMessage) => void;

const RETAINED_EVENTS = 1000;
const here = dirname(fileURLToPath(import.meta.url));
// Compiled code sits in dist/ (or build/src/ for tests); the scenarios stay at the package's top.
const scenarioDir = [resolve(here, "..", "scenarios"), resolve(here, "..", "..", "scenarios")].find((dir) => existsSync(dir)) ?? resolve(here, "..", "scenarios");

export function scenarioPath(nameOrPath: string): string {
  if (nameOrPath.includes("/") || nameOrPath.endsWith(".json")) return resolve(nameOrPath);
  return join(scenarioDir, `${nameOrPath}.json`);
}

export function loadScenario(nameOrPath: string): JsonObject {
  const path = scenarioPath(nameOrPath);
  const value: unknown = JSON.parse(readFileSync(path, "utf8"));
  if (!isObject(value)) throw new Error(`scenario ${path} is not a JSON object`);
  return value;
}

const list = (value: Json | undefined): JsonObject[] => (Array.isArray(value) ? value.filter(isObject) : []);
const text = (value: Json | undefined): string | null => (typeof value === "string" ? value : null);

// The engine's state as the page sees it: repositories, sessions, workspaces with agents, inbox and the rest.
export class World {
  meta: JsonObject;
  debug: JsonObject;
  account: JsonObject;
  repos: JsonObject[];
  sessions: JsonObject[];
  workspaces: JsonObject[];
  alive: { [agent: string]: boolean };
  hiddenAgents: JsonObject[];
  inbox: JsonObject[];
  usage: JsonObject;
  providers: JsonObject[];
  orgStatus: JsonObject | null;
  // The organization as its approval screen reads it (members, roles, policy); null: a built-in one.
  orgPermissions: JsonObject | null;
  permissions: JsonObject;
  permissionAsks: JsonObject[];
  preflight: JsonObject;
  jobs: JsonObject;
  fixtures: JsonObject;
  startConflicts: string[];
  config: JsonObject;
  userSettings: JsonObject;
  routing: JsonObject;
  decisions: JsonObject[];
  kbSources: JsonObject[];
  kbHits: JsonObject[];
  // Session goals by root, and each session's files at its base and on its branch (review routes).
  goals: JsonObject;
  sessionFiles: JsonObject;
  debugLog: JsonObject[] = [];

  private events: EventMessage[] = [];
  private nextEventId = 1;
  private listeners = new Set<Listener>();

  constructor(scenario: JsonObject, readonly clock: () => number, lastEventBefore = 0) {
    const s = resolveTimes(clone(scenario), Math.round(clock())) as JsonObject;
    this.meta = isObject(s.meta) ? s.meta : {};
    this.debug = isObject(s.debug) ? s.debug : { staff: false, enabled: false };
    this.account = isObject(s.account) ? s.account : { signed_in: false };
    this.repos = list(s.repos);
    this.sessions = list(s.sessions);
    this.workspaces = list(s.workspaces);
    this.alive = {};
    if (isObject(s.alive)) for (const [id, v] of Object.entries(s.alive)) if (typeof v === "boolean") this.alive[id] = v;
    this.hiddenAgents = list(s.hidden_agents);
    this.inbox = list(s.inbox);
    this.usage = isObject(s.usage) ? s.usage : { providers: [], near: [] };
    this.providers = list(s.providers);
    this.orgStatus = isObject(s.org_status) ? s.org_status : null;
    this.orgPermissions = isObject(s.org_permissions) ? s.org_permissions : null;
    this.permissions = isObject(s.permissions) ? s.permissions : {};
    this.permissionAsks = list(s.permission_asks);
    this.preflight = isObject(s.preflight) ? s.preflight : {};
    this.jobs = isObject(s.jobs) ? s.jobs : {};
    this.fixtures = isObject(s.fixtures) ? s.fixtures : {};
    this.config = isObject(s.config) ? s.config : { user: {}, repo: {}, overrides: {}, keys: [] };
    this.userSettings = isObject(s.user_settings) ? s.user_settings : { claude_permission_mode: "default" };
    this.routing = isObject(s.routing) ? s.routing : { kinds: {}, tiers: {}, reviewer: { values: [] }, profiles: [], policy: { applies: false, editable: true, reason: "" } };
    this.decisions = list(s.decisions);
    this.kbSources = list(s.kb_sources);
    this.kbHits = list(s.kb_hits);
    this.goals = isObject(s.goals) ? s.goals : {};
    this.sessionFiles = isObject(s.session_files) ? s.session_files : {};
    this.startConflicts = Array.isArray(s.start_conflicts) ? s.start_conflicts.filter((r): r is string => typeof r === "string") : [];
    // Ids keep growing across restarts, as the engine's stored events do; readers skip ids they have seen.
    const first = typeof s.first_event_id === "number" ? s.first_event_id : 1;
    this.nextEventId = Math.max(first, lastEventBefore + 1);
  }

  now(): number {
    return this.clock();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get lastEventId(): number {
    return this.nextEventId - 1;
  }

  emit(kind: string, payload: JsonObject = {}, about: { agent_id?: string | null; workspace_id?: string | null } = {}): EventMessage {
    const agentId = about.agent_id ?? null;
    let workspaceId = about.workspace_id ?? null;
    if (agentId && !workspaceId) workspaceId = text(this.findAgent(agentId)?.workspace.id) ?? null;
    const event: EventMessage = {
      type: "event",
      id: this.nextEventId++,
      kind,
      payload,
      agent_id: agentId,
      workspace_id: workspaceId,
      root_id: agentId ? this.rootOf(agentId) : null,
      ts: this.now(),
    };
    this.events.push(event);
    if (this.events.length > RETAINED_EVENTS) this.events.shift();
    this.broadcast(event);
    return event;
  }

  broadcast(message: StreamMessage): void {
    for (const listener of [...this.listeners]) listener(message);
  }

  // Events after `since`, or null when some of them are no longer kept (the reader must refetch).
  eventsSince(since: number): EventMessage[] | null {
    const first = this.events[0];
    if (first && since < first.id - 1) return null;
    if (!first && since < this.lastEventId) return null;
    return this.events.filter((event) => event.id > since);
  }

  livenessMessage(): JsonObject {
    return { type: "liveness", agents: { ...this.alive } };
  }

  repoOfPath(path: string | null): string | null {
    if (!path) return null;
    let best: string | null = null;
    for (const repo of this.repos) {
      const root = text(repo.repo_root);
      if (!root) continue;
      const prefix = root.replace(/\/+$/, "") + "/";
      if ((path === root || path.startsWith(prefix)) && (!best || root.length > best.length)) best = root;
    }
    return best;
  }

  repoOfWorkspace(workspace: JsonObject): string | null {
    return text(workspace.repo) ?? this.repoOfPath(text(workspace.path));
  }

  workspaceById(id: string | null): JsonObject | undefined {
    return id ? this.workspaces.find((w) => w.id === id) : undefined;
  }

  findAgent(id: string): { agent: JsonObject; workspace: JsonObject } | undefined {
    for (const workspace of this.workspaces) {
      for (const agent of list(workspace.agents)) if (agent.id === id) return { agent, workspace };
    }
    return undefined;
  }

  parentOf(id: string): string | null {
    const found = this.findAgent(id)?.agent ?? this.hiddenAgents.find((a) => a.id === id);
    return text(found?.parent_id);
  }

  rootOf(id: string): string {
    const seen = new Set<string>();
    let current = id;
    for (;;) {
      seen.add(current);
      const parent = this.parentOf(current);
      if (!parent || seen.has(parent)) return current;
      current = parent;
    }
  }

  session(id: string): JsonObject | undefined {
    return this.sessions.find((s) => s.id === id);
  }

  // Session members: every agent whose parent chain reaches the root.
  membersOf(root: string): string[] {
    const ids: string[] = [];
    for (const workspace of this.workspaces) for (const agent of list(workspace.agents)) {
      if (typeof agent.id === "string" && this.rootOf(agent.id) === root) ids.push(agent.id);
    }
    return ids;
  }

  setAgentStatus(id: string, status: string): boolean {
    const found = this.findAgent(id);
    const session = this.session(id);
    if (!found && !session) return false;
    const ts = this.now();
    if (found) {
      found.agent.status = status;
      found.agent.status_since = ts;
    }
    if (session) {
      session.status = status;
      session.status_since = ts;
    }
    this.emit("agent.status", { status }, { agent_id: id, workspace_id: text(found?.workspace.id) });
    return true;
  }

  removeWorkspace(id: string): void {
    const before = this.workspaces.length;
    this.workspaces = this.workspaces.filter((w) => w.id !== id);
    if (this.workspaces.length === before) return;
    this.inbox = this.inbox.filter((item) => item.workspace_id !== id);
    this.emit("workspace.removed", {}, { workspace_id: id });
  }

  inRepo(repo: string | null, workspaceId: string | null): boolean {
    if (!repo || !workspaceId) return true;
    const workspace = this.workspaceById(workspaceId);
    return !workspace || this.repoOfWorkspace(workspace) === repo;
  }
}
