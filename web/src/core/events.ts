import type { SocketLike } from "./bridge";
import { coalesce } from "./coalesce";
import type { DaemonClient } from "./daemonClient";
import type { AppStore, ConnectionState, StreamMessage } from "./store";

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

export function startEvents(
  client: DaemonClient,
  store: AppStore,
  repo?: string,
  connect?: Connect,
  backoff?: (attempt: number) => number,
): Events {
  const refetch = coalesce(async () => {
    try {
      const [workspaces, inbox] = await Promise.all([client.snapshot(repo), client.inbox(repo)]);
      store.dispatch({
        type: "snapshot",
        workspaces: Array.isArray(workspaces) ? workspaces : [],
        inbox: Array.isArray(inbox) ? inbox : [],
      });
    } catch (reason) {
      store.dispatch({ type: "error", message: messageOf(reason) });
    }
  });
  const socket = new EventsSocket({
    url: (since) => client.eventsUrl(since, repo),
    token: client.token,
    since: store.getState().lastEventId,
    connect,
    backoff,
    onState: (state) => {
      store.dispatch({ type: "connection", state });
      if (state === "open") void refetch.call();
    },
    onMessage: (message) => {
      store.dispatch({ type: "stream", message });
      if (store.getState().stale) void refetch.call();
    },
  });
  socket.start();
  return { stop: () => socket.stop(), refresh: refetch.call, idle: refetch.idle };
}
