// Page side of the desktop framework: calls into the native shell, channels for streamed
// results and events sent to every window.

type Envelope = { ok: unknown } | { err: string };

// Calls and answers cross as JSON texts: WebKit passes one string far faster than a structured value.
interface NativeHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vostrel?: NativeHandler } };
    __vostrel_deliver?: (batch: string) => void;
  }
}

function nativeHandler(): NativeHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.vostrel;
}

export function isInApp(): boolean {
  return nativeHandler() !== undefined;
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function envelopeOf(answer: unknown): Envelope | null {
  if (typeof answer !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(answer);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  if ("ok" in value) return value as Envelope;
  return "err" in value && typeof (value as { err: unknown }).err === "string" ? (value as Envelope) : null;
}

/** Calls a native command; rejects with the command's failure text (a plain string). */
export async function invoke(cmd: string, args?: object): Promise<unknown> {
  const handler = nativeHandler();
  if (!handler) throw `no desktop shell to run ${cmd}`;
  // Channels serialise through toJSON.
  const call = JSON.stringify({ cmd, args: args ?? {} });
  let answer: unknown;
  try {
    answer = await handler.postMessage(call);
  } catch (reason) {
    throw `the desktop shell failed to run ${cmd}: ${failureText(reason)}`;
  }
  const envelope = envelopeOf(answer);
  if (!envelope) throw `the desktop shell gave an unreadable answer to ${cmd}`;
  if ("err" in envelope) throw envelope.err;
  return envelope.ok;
}

const channels = new Map<number, Channel<never>>();
let nextChannelId = 1;

export class Channel<T> {
  readonly id: number;
  onmessage: (event: T) => void = () => {};

  constructor(onmessage?: (event: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as unknown as Channel<never>);
  }

  /** Stops delivery to this channel; later events for its id are dropped. */
  release(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

type EventHandler = (payload: unknown) => void;
const eventHandlers = new Map<string, Set<EventHandler>>();

function deliverOne(message: unknown): void {
  if (typeof message !== "object" || message === null) return;
  const m = message as { channel?: unknown; event?: unknown; payload?: unknown };
  if (typeof m.channel === "number") {
    const channel = channels.get(m.channel);
    channel?.onmessage(m.event as never);
    return;
  }
  if (typeof m.event === "string") {
    for (const handler of [...(eventHandlers.get(m.event) ?? [])]) handler(m.payload);
  }
}

/** The native side calls this with a JSON array of channel messages and window events. */
export function deliver(batch: string): void {
  let messages: unknown;
  try {
    messages = JSON.parse(batch);
  } catch {
    return;
  }
  if (!Array.isArray(messages)) return;
  for (const message of messages) {
    try {
      deliverOne(message);
    } catch (error) {
      // One faulty handler must not starve the rest of the batch.
      console.error(error);
    }
  }
}

if (typeof window !== "undefined") window.__vostrel_deliver = deliver;

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  let handlers = eventHandlers.get(event);
  if (!handlers) {
    handlers = new Set();
    eventHandlers.set(event, handlers);
  }
  const local = handler as EventHandler;
  handlers.add(local);
  try {
    await invoke("plugin:event|listen", { event });
  } catch (reason) {
    handlers.delete(local);
    throw reason;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    eventHandlers.get(event)?.delete(local);
    invoke("plugin:event|unlisten", { event }).catch(() => {});
  };
}
