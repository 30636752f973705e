import type { SocketLike } from "./bridge";
import { inboxGate } from "./afterInbox";
import { coalesce } from "./coalesce";
import type { DaemonClient, InboxItem, Workspace } from "./daemonClient";
import { isInboxEvent, type AppStore, type ConnectionState, type EventMessage, type Load, type StreamMessage } from "./store";

export const UNAUTHORIZED_CLOSE_CODE = 4401;

export function reconnectDelay(attempt: number): number {
  return Math.min(250 * 2 ** attempt, 10_000);
}

export type Connect = (address: string) => SocketLike;

export interface EventsSocketOptions {
  url: (since: number) => string;
  token: string;
  since?: number;
  connect?: Connect;
  backoff?: (attempt: number) => number;
  onState?: (state: Exclude<ConnectionState, "idle">) => void;
  onMessage?: (message: StreamMessage) => void;
}

function pageWebSocket(address: string): SocketLike {
  return new WebSocket(address) as unknown as SocketLike;
}

/** A reconnecting events stream; 4401 (token refused) ends it for good. */
export class EventsSocket {
  socket: SocketLike | null = null;
  timer: ReturnType<typeof setTimeout> | null = null;
  attempt = 0;
  stopped = true;
  lastId: number;
  readonly opts: EventsSocketOptions;

  constructor(opts: EventsSocketOptions) {
    this.opts = opts;
    this.lastId = opts.since ?? 0;
  }

  get since(): number {
    return this.lastId;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.open();
  }

  open(): void {
    this.opts.onState?.("connecting");
    const socket = (this.opts.connect ?? pageWebSocket)(this.opts.url(this.lastId));
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      socket.send(this.opts.token);
      this.attempt = 0;
      this.opts.onState?.("open");
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket || typeof event.data !== "string") return;
      let message: StreamMessage;
      try {
        message = JSON.parse(event.data) as StreamMessage;
      } catch {
        return;
      }
      if (typeof message !== "object" || message === null) return;
      if (message.type === "event" && typeof message.id === "number") {
        this.lastId = Math.max(this.lastId, message.id);
      }
      this.opts.onMessage?.(message);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (event.code === UNAUTHORIZED_CLOSE_CODE) {
        this.stopped = true;
        this.opts.onState?.("unauthorized");
        return;
      }
      this.opts.onState?.("closed");
      if (!this.stopped) this.reconnect();
    };
    socket.onerror = () => {};
  }

  reconnect(): void {
    const delay = (this.opts.backoff ?? reconnectDelay)(this.attempt);
    this.attempt += 1;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.stopped) this.open();
    }, delay);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close(1000);
    this.opts.onState?.("closed");
  }
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export interface Events {
  stop: () => void;
  refresh: () => Promise<void>;
  idle: () => Promise<void>;
}

/** Whether every item that names an agent names one the workspaces list (else its section needs them first). */
function agentsKnown(inbox: InboxItem[], workspaces: Workspace[]): boolean {
  const named = inbox.filter((item) => item.agent_id);
  if (named.length === 0) return true;
  const known = new Set(workspaces.flatMap((w) => (w.agents ?? []).map((a) => a.id)));
  return named.every((item) => known.has(String(item.agent_id)));
}

type Answer<T> = { value: T } | { error: string };

function settle<T>(answer: Promise<T>): Promise<Answer<T>> {
  return answer.then(
    (value) => ({ value }),
    (reason: unknown) => ({ error: messageOf(reason) }),
  );
}

const asList = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

export function startEvents(
  client: DaemonClient,
  store: AppStore,
  repo?: string,
  connect?: Connect,
  backoff: (attempt: number) => number = reconnectDelay,
): Events {
  // An inbox event asks for the same refetch, but the inbox is applied as soon as it arrives: the new
  // card need not wait for the workspaces, which follow and keep their identity where they did not change.
  let inboxFirst = false;
  // The lists the next run asks for: a run asks for both, a retry only for what failed.
  const wanted = new Set<Load>();
  // Lists whose last load failed: retried after a backoff, or sooner on the next message.
  const owed = new Set<Load>();
  let retries = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  // Retries wait for an open stream: its reopening asks for both lists anyway.
  let streamOpen = false;
  let stopped = false;
  const gate = inboxGate(store);

  const load = async () => {
    const early = inboxFirst;
    inboxFirst = false;
    const asked = new Set(wanted);
    wanted.clear();
    let applied = false;
    const inboxAnswer = asked.has("inbox")
      ? settle(
          client.inbox(repo).then((answer) => {
            const inbox = asList<InboxItem>(answer);
            if (!early || !agentsKnown(inbox, store.getState().workspaces)) return inbox;
            store.dispatch({ type: "inbox", inbox });
            applied = true;
            return inbox;
          }),
        )
      : null;
    let inbox: Answer<InboxItem[]> | null = null;
    if (early && inboxAnswer) {
      // The workspaces are asked for once the card is on screen, unless its section needs them.
      gate.hold(inboxAnswer);
      inbox = await inboxAnswer;
      if (applied) await gate.settled();
    }
    const workspacesAnswer = asked.has("workspaces") ? settle(client.snapshot(repo)) : null;
    const [workspaces, inboxLoaded] = await Promise.all([workspacesAnswer, inbox ?? inboxAnswer]);
    inbox = applied ? null : inboxLoaded;

    const answered: { workspaces?: Workspace[]; inbox?: InboxItem[] } = {};
    if (workspaces && "value" in workspaces) answered.workspaces = asList<Workspace>(workspaces.value);
    if (inbox && "value" in inbox) answered.inbox = inbox.value;
    // Both in one dispatch where both answered: an item of a new agent shows with its agent's section.
    if (answered.workspaces || answered.inbox) store.dispatch({ type: "snapshot", ...answered });
    for (const [which, answer] of [["workspaces", workspaces], ["inbox", inboxLoaded]] as const) {
      if (!answer) continue;
      if ("error" in answer) {
        owed.add(which);
        store.dispatch({ type: "error", load: which, message: answer.error });
      } else owed.delete(which);
    }
    if (owed.size === 0) retries = 0;
    else scheduleRetry();
  };
  const refetch = coalesce(load);

  const ask = (...loads: Load[]) => {
    for (const which of loads) wanted.add(which);
    return refetch.call();
  };
  const askAll = () => ask("workspaces", "inbox");
  const cancelRetry = () => {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  };
  const retryOwed = () => {
    cancelRetry();
    void ask(...owed);
  };
  function scheduleRetry() {
    if (stopped || !streamOpen || retryTimer !== null) return;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (!stopped && owed.size > 0) retryOwed();
    }, backoff(retries++));
  }

  const socket = new EventsSocket({
    url: (since) => client.eventsUrl(since, repo),
    token: client.token,
    since: store.getState().lastEventId,
    connect,
    backoff,
    onState: (state) => {
      streamOpen = state === "open";
      if (!streamOpen) cancelRetry();
      store.dispatch({ type: "connection", state });
      if (state === "open") void askAll();
    },
    onMessage: (message) => {
      // An inbox event's refetch is asked for before the store hears of the event, so the inbox request
      // goes out ahead of whatever the event's listeners ask of the engine.
      if (message.type === "event" && isInboxEvent(message as EventMessage)) {
        inboxFirst = true;
        void askAll();
      }
      store.dispatch({ type: "stream", message });
      if (store.getState().stale) void askAll();
      else if (owed.size > 0) retryOwed();
    },
  });
  socket.start();
  return {
    stop: () => {
      stopped = true;
      cancelRetry();
      socket.stop();
    },
    refresh: askAll,
    idle: refetch.idle,
  };
}
