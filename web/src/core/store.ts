import type { UpdateStatus } from "./bridge";
import type { InboxItem, Workspace } from "./daemonClient";
import { inboxItemKey } from "./inboxItems";
import { shareList } from "./share";

export type ConnectionState = "idle" | "connecting" | "open" | "closed" | "unauthorized";

export interface EventMessage {
  type: "event";
  id: number;
  kind: string;
  payload?: Record<string, unknown> | null;
  agent_id?: string | null;
  workspace_id?: string | null;
  root_id?: string | null;
  ts?: number;
}

export type StreamMessage =
  | EventMessage
  | { type: "resnapshot" }
  | { type: "liveness"; agents: Record<string, boolean>; gone?: string[] }
  | { type: "git"; workspace_id: string; status: { ahead: number; behind: number; dirty_files: unknown[] } }
  | { type: "status"; bar: unknown; notices: unknown[] }
  | { type: string; [field: string]: unknown };

export interface OrgStatus {
  bar: unknown;
  notices: unknown[];
}

/** The two lists the events loop loads. */
export type Load = "workspaces" | "inbox";

/** One list's loading: each keeps its own answer and its own failure, so one failing never blanks the other. */
export interface LoadState {
  /** It has answered at least once. */
  answered: boolean;
  /** Its last load's failure, until a load of it succeeds. */
  error: string | null;
}

export interface AppState {
  connection: ConnectionState;
  /** How many times the events stream has come open: a reopening may have missed changes. */
  opens: number;
  lastEventId: number;
  workspaces: Workspace[];
  inbox: InboxItem[];
  alive: Record<string, boolean>;
  org: OrgStatus;
  stale: boolean;
  loads: Record<Load, LoadState>;
  /** Both lists have answered at least once (from `loads`). */
  synced: boolean;
  recent: EventMessage[];
  /** The failure of a list whose last load failed, the workspaces' first (from `loads`). */
  error: string | null;
  appUpdate: UpdateStatus | null;
}

export type AppAction =
  | { type: "app_update"; status: UpdateStatus | null }
  | { type: "connection"; state: ConnectionState }
  // The lists that answered; a list left out keeps what it showed.
  | { type: "snapshot"; workspaces?: Workspace[]; inbox?: InboxItem[] }
  | { type: "inbox"; inbox: InboxItem[] }
  // A load that failed; without `load`, both did.
  | { type: "error"; message: string; load?: Load }
  | { type: "stream"; message: StreamMessage };

export const RECENT_LIMIT = 50;

const NOT_ANSWERED: LoadState = { answered: false, error: null };
const ANSWERED: LoadState = { answered: true, error: null };

export const initialState: AppState = {
  connection: "idle",
  opens: 0,
  lastEventId: 0,
  workspaces: [],
  inbox: [],
  alive: {},
  org: { bar: null, notices: [] },
  stale: false,
  loads: { workspaces: NOT_ANSWERED, inbox: NOT_ANSWERED },
  synced: false,
  recent: [],
  error: null,
  appUpdate: null,
};

function setAgentStatus(state: AppState, event: EventMessage): AppState {
  const status = event.payload?.status;
  const agentId = event.agent_id;
  if (typeof status !== "string" || !agentId) return { ...state, stale: true };
  const home = state.workspaces.findIndex((w) => w.agents?.some((a) => a.id === agentId));
  if (home < 0) return { ...state, stale: true };
  const workspaces = state.workspaces.map((workspace, index) =>
    index !== home
      ? workspace
      : {
          ...workspace,
          agents: workspace.agents?.map((agent) =>
            agent.id === agentId ? { ...agent, status, status_since: event.ts } : agent,
          ),
        },
  );
  return { ...state, workspaces };
}

/** Inbox events: the events loop fetches the inbox for them, so they need no full refetch. */
export function isInboxEvent(event: EventMessage): boolean {
  return typeof event.kind === "string" && event.kind.startsWith("inbox.");
}

const sameWorkspaces = (before: Workspace[], after: Workspace[]) => shareList(before, after, (w) => String(w.id));
const sameInbox = (before: InboxItem[], after: InboxItem[]) => (before === after ? before : shareList(before, after, inboxItemKey));

export function applyEvent(state: AppState, event: EventMessage): AppState {
  if (isInboxEvent(event)) return state;
  switch (event.kind) {
    case "agent.status":
      return setAgentStatus(state, event);
    case "workspace.removed":
      return {
        ...state,
        workspaces: state.workspaces.filter((w) => w.id !== event.workspace_id),
        inbox: state.inbox.filter((item) => item.workspace_id !== event.workspace_id),
      };
    default:
      return { ...state, stale: true };
  }
}

function isEvent(message: StreamMessage): message is EventMessage {
  return message.type === "event";
}

export function applyStreamMessage(state: AppState, message: StreamMessage): AppState {
  if (isEvent(message)) {
    const id = typeof message.id === "number" ? message.id : 0;
    const recent = [...state.recent, message];
    const next: AppState = {
      ...state,
      lastEventId: Math.max(state.lastEventId, id),
      recent: recent.length > RECENT_LIMIT ? recent.slice(recent.length - RECENT_LIMIT) : recent,
    };
    return applyEvent(next, message);
  }
  switch (message.type) {
    case "resnapshot":
      return { ...state, stale: true };
    case "liveness": {
      const { agents, gone } = message as { agents?: Record<string, boolean>; gone?: unknown };
      if (!Array.isArray(gone)) return { ...state, alive: { ...(agents ?? {}) } };
      const alive = { ...state.alive, ...(agents ?? {}) };
      for (const id of gone) delete alive[String(id)];
      return { ...state, alive };
    }
    case "git": {
      const { workspace_id: workspaceId, status } = message as {
        workspace_id?: string;
        status?: { ahead?: number; behind?: number; dirty_files?: unknown[] };
      };
      return {
        ...state,
        workspaces: state.workspaces.map((w) =>
          w.id === workspaceId
            ? { ...w, ahead: status?.ahead, behind: status?.behind, dirty: status?.dirty_files?.length ?? 0 }
            : w,
        ),
      };
    }
    case "status": {
      const { bar, notices } = message as { bar?: unknown; notices?: unknown };
      return { ...state, org: { bar: bar ?? null, notices: Array.isArray(notices) ? notices : [] } };
    }
    default:
      // An unknown message type from a newer engine: ask for a fresh snapshot rather than guess.
      return { ...state, stale: true };
  }
}

/** Whether the inbox's last load answered: before its first answer, and while it fails, its list vouches for nothing. */
export function inboxAnswered(state: AppState): boolean {
  return state.loads.inbox.answered && state.loads.inbox.error === null;
}

function withLoads(state: AppState, loads: Record<Load, LoadState>): AppState {
  if (loads.workspaces === state.loads.workspaces && loads.inbox === state.loads.inbox) return state;
  return {
    ...state,
    loads,
    synced: loads.workspaces.answered && loads.inbox.answered,
    error: loads.workspaces.error ?? loads.inbox.error,
  };
}

function applyAnswer(state: AppState, answer: { workspaces?: Workspace[]; inbox?: InboxItem[] }): AppState {
  const workspaces = answer.workspaces ? sameWorkspaces(state.workspaces, answer.workspaces) : state.workspaces;
  const inbox = answer.inbox ? sameInbox(state.inbox, answer.inbox) : state.inbox;
  // The workspaces' answer is the fresh look a stale store waits for.
  const stale = answer.workspaces ? false : state.stale;
  const answeredNow = (which: Load, given: unknown): LoadState => {
    const before = state.loads[which];
    return given === undefined || (before.answered && before.error === null) ? before : ANSWERED;
  };
  const loads = { workspaces: answeredNow("workspaces", answer.workspaces), inbox: answeredNow("inbox", answer.inbox) };
  // An answer that brings nothing new (the usual case after an inbox event applied its inbox first)
  // leaves the state as it is, so no listener runs and nothing renders again.
  const next = workspaces === state.workspaces && inbox === state.inbox && stale === state.stale ? state : { ...state, workspaces, inbox, stale };
  return withLoads(next, loads);
}

function failLoads(state: AppState, message: string, load?: Load): AppState {
  const failed = (which: Load): LoadState => {
    const before = state.loads[which];
    if ((load !== undefined && load !== which) || before.error === message) return before;
    return { answered: before.answered, error: message };
  };
  return withLoads(state, { workspaces: failed("workspaces"), inbox: failed("inbox") });
}

export function appReducer(state: AppState, action: AppAction): AppState {
  switch (action.type) {
    case "app_update":
      return { ...state, appUpdate: action.status };
    case "connection":
      if (state.connection === action.state) return state;
      return { ...state, connection: action.state, opens: state.opens + (action.state === "open" ? 1 : 0) };
    case "snapshot":
      return applyAnswer(state, action);
    case "inbox":
      return applyAnswer(state, { inbox: action.inbox });
    case "error":
      return failLoads(state, action.message, action.load);
    case "stream":
      return applyStreamMessage(state, action.message);
    default:
      return state;
  }
}

export interface Store<S, A> {
  getState(): S;
  dispatch(action: A): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S, A>(reducer: (state: S, action: A) => S, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      const entry = () => listener();
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
  };
}

export type AppStore = Store<AppState, AppAction>;

export function createAppStore(initial: AppState = initialState): AppStore {
  return createStore(appReducer, initial);
}
