import { toUint8Array } from "js-base64";
import { Channel, invoke, isInApp, listen } from "../platform";
import { DaemonClient, type DaemonAnswer } from "./daemonClient";

/** Never resolves: the fetch shim keeps only the path and query of each address. */
export const DAEMON_BASE_URL = "http://daemon.vostrel.invalid";
export const CHANGELOG_SITE = "https://kelvaran.com";

export interface DaemonVersion {
  version: string;
  pid: number;
}

export interface UpdateStatus {
  version: string;
  automatic: boolean;
  pending: string | null;
  updated: string | null;
  last_checked: number | null;
  checking: boolean;
}

export type UpdateProgress =
  | { kind: "found"; version: string }
  | { kind: "downloading"; downloaded: number; total: number | null }
  | { kind: "installing" };

export interface AboutInfo {
  version: string;
  files: { name: string; text: string | null }[];
}

export type StreamEvent =
  | { kind: "open" }
  | { kind: "text"; data: string }
  | { kind: "binary"; data: string }
  | { kind: "close"; code: number };

export function connectDaemon(): Promise<DaemonVersion> {
  return invoke("daemon_connect") as Promise<DaemonVersion>;
}

const NO_BODY_STATUSES = new Set([204, 205, 304]);

function isDaemonAnswer(value: unknown): value is { status: number; body: string } {
  if (typeof value !== "object" || value === null) return false;
  const answer = value as { status?: unknown; body?: unknown };
  return Number.isInteger(answer.status) && typeof answer.body === "string";
}

/**
 * The daemon's answer as the client reads it; a status fetch cannot represent is a failed request, not a
 * crash. Its body is parsed once, when read, with no `Response` built around it.
 */
export function responseOf(status: number, body: string): DaemonAnswer {
  if (status < 200 || status > 599) {
    throw `the daemon answered with status ${status}, which the app cannot read`;
  }
  const withoutBody = body === "" || NO_BODY_STATUSES.has(status);
  return {
    status,
    statusText: "",
    json: () => (withoutBody ? Promise.reject(new SyntaxError("no body")) : new Promise((resolve) => resolve(JSON.parse(body)))),
  };
}

export async function daemonFetch(input: RequestInfo | URL, init?: RequestInit): Promise<DaemonAnswer> {
  const address = new URL(input instanceof Request ? input.url : String(input));
  const method = init?.method ?? "GET";
  const path = address.pathname + address.search;
  const body = typeof init?.body === "string" ? init.body : null;
  const answer = await invoke("daemon_request", { method, path, body });
  if (!isDaemonAnswer(answer)) throw "the desktop shell gave an unreadable daemon answer";
  return responseOf(answer.status, answer.body);
}

export function base64ToBuffer(text: string): ArrayBuffer {
  const bytes = toUint8Array(text);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export interface SocketLike {
  send(data: string): void;
  close(code?: number): void;
  onopen: ((event: object) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onerror: ((event: object) => void) | null;
}

/** A WebSocket-like object over the daemon_stream_* commands. */
export function openDaemonSocket(url: string): SocketLike {
  const address = new URL(url);
  let id: number | null = null;
  let sentFirst = false;
  let closed = false;
  const channel = new Channel<StreamEvent>();
  const socket: SocketLike = {
    onopen: null,
    onmessage: null,
    onclose: null,
    onerror: null,
    send(data) {
      if (!sentFirst) {
        // The page's own token frame; the desktop side sends the daemon's token itself.
        sentFirst = true;
        return;
      }
      if (closed) return;
      enqueue(async () => {
        if (id !== null) await invoke("daemon_stream_send", { id, data });
      });
    },
    close() {
      if (closed) return;
      closed = true;
      enqueue(async () => {
        if (id !== null) await invoke("daemon_stream_close", { id });
      });
    },
  };
  channel.onmessage = (event) => {
    switch (event.kind) {
      case "open":
        socket.onopen?.({});
        break;
      case "text":
        socket.onmessage?.({ data: event.data });
        break;
      case "binary":
        socket.onmessage?.({ data: base64ToBuffer(event.data) });
        break;
      default:
        channel.release();
        socket.onclose?.({ code: (event as { code: number }).code });
    }
  };
  let queue: Promise<void> = invoke("daemon_stream_open", { path: address.pathname + address.search, channel }).then(
    (answer) => {
      id = answer as number;
    },
    () => {
      channel.release();
      socket.onerror?.({});
      socket.onclose?.({ code: 1006 });
    },
  );
  function enqueue(step: () => Promise<void>) {
    queue = queue.then(step).catch(() => {});
  }
  return socket;
}

export function invokeWithProgress<T>(
  command: string,
  callback: (progress: UpdateProgress) => void,
  extra: object = {},
): Promise<T> {
  const channel = new Channel<UpdateProgress>(callback);
  return (invoke(command, { ...extra, onProgress: channel }) as Promise<T>).finally(() => channel.release());
}

export function changelogUrl(version: string): string {
  return `${CHANGELOG_SITE}/vostrel/changelog/#${encodeURIComponent(version)}`;
}

export function installCli(): Promise<{ path: string; target: string }> {
  return invoke("install_cli") as Promise<{ path: string; target: string }>;
}

function restart(): Promise<never> {
  return invoke("app_restart") as Promise<never>;
}

export const appUpdater = {
  install: () => invoke("app_update_install") as Promise<string | null>,
  restart,
};

export const appUpdates = {
  status: () => invoke("app_update_status") as Promise<UpdateStatus>,
  check: () => invoke("app_update_check") as Promise<UpdateStatus>,
  restart,
  dismiss: async () => {
    await invoke("app_update_dismiss");
  },
  watch: (callback: (status: UpdateStatus) => void) => listen<UpdateStatus>("app-update", callback),
};

export const releaseBuildUpdater = {
  install: (onProgress: (progress: UpdateProgress) => void) =>
    invokeWithProgress<string | null>("app_release_build_install", onProgress),
  checkStable: () => invoke("app_stable_check") as Promise<string | null>,
  returnToStable: (onProgress: (progress: UpdateProgress) => void, version: string) =>
    invokeWithProgress<string | null>("app_return_to_stable", onProgress, { version }),
  restart,
};

export type AppUpdater = typeof appUpdater;
export type AppUpdates = typeof appUpdates;
export type ReleaseBuildUpdater = typeof releaseBuildUpdater;

export function readAbout(): Promise<AboutInfo> {
  return invoke("about_read") as Promise<AboutInfo>;
}

export function createAppClient(): DaemonClient {
  return new DaemonClient({ baseUrl: DAEMON_BASE_URL, token: "", fetch: daemonFetch });
}

export async function openUrl(url: string): Promise<void> {
  if (isInApp()) {
    await invoke("open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener");
}

export type PickFolder = (title?: string) => Promise<string | null>;

export async function pickFolder(title?: string): Promise<string | null> {
  const args: Record<string, unknown> = { directory: true, multiple: false };
  if (title !== undefined) args.title = title;
  const chosen = await invoke("plugin:dialog|open", args);
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** The folder picker, absent outside the application. */
export function bridgePickFolder(): PickFolder | undefined {
  return isInApp() ? pickFolder : undefined;
}

let debugClient: DaemonClient | null = null;
let debugEnabled = false;

export function armDebugLog(client: DaemonClient, answer: { staff?: unknown; enabled?: unknown } | undefined): void {
  debugClient = client;
  debugEnabled = answer?.staff === true && answer?.enabled === true;
}

export async function initDebugLog(client: DaemonClient): Promise<void> {
  try {
    armDebugLog(client, await client.debug());
  } catch {
    // The relay stays disarmed; nothing depends on it.
  }
}

export function relayDebugLog(source: string, level: string, message: string, detail?: unknown): void {
  if (!debugClient || !debugEnabled) return;
  const entry: { source: string; level: string; message: string; detail?: unknown } = { source, level, message };
  if (detail) entry.detail = detail;
  try {
    debugClient.debugLog(entry).catch(() => {});
  } catch {
    // Never fails its caller.
  }
}
