// Desktop notifications for new inbox items and sessions ready for a pull request, and the tray count.
import { invoke } from "../platform";
import { inboxBadgeCount } from "../updates/appUpdates";
import type { InboxItem } from "../core/daemonClient";
import { inboxItemKey, kindTitle } from "../core/inboxItems";
import type { AppStore } from "../core/store";

export interface DesktopNotifier {
  notify(title: string, body: string): void;
  count(n: number): void;
}

export function desktopNotifier(call: (cmd: string, args?: object) => Promise<unknown> = invoke): DesktopNotifier {
  let permitted: Promise<boolean> | null = null;
  const ask = async (): Promise<boolean> => {
    if ((await call("plugin:notification|is_permission_granted")) === true) return true;
    return (await call("plugin:notification|request_permission")) === "granted";
  };
  return {
    notify(title, body) {
      permitted ??= ask().catch(() => false);
      void permitted.then((ok) => (ok ? call("plugin:notification|notify", { options: { title, body } }) : null)).catch(() => {});
    },
    count(n) {
      call("set_inbox_count", { count: n }).catch(() => {});
    },
  };
}

export function prReadyBody(event: { root_id?: string | null; agent_id?: string | null }): string {
  const who = event.root_id || event.agent_id || "a session";
  return `${who}: every milestone passed and nothing is running. Review its changes and open the PR.`;
}

export function newItemBody(item: InboxItem): string {
  const reason = typeof item.reason === "string" ? item.reason : "";
  return item.agent_id ? `${item.agent_id}: ${reason}` : reason;
}

/** Watches the store; items and events that were there before the first synced look post nothing. */
export function startNotifier(store: AppStore, notifier: DesktopNotifier): () => void {
  let lastEventId = store.getState().lastEventId;
  let lastInbox: InboxItem[] | null = null;
  let knownKeys: Set<string> | null = null;
  let lastCount: number | null = null;

  const check = () => {
    const state = store.getState();
    // Events replayed before the first snapshot are history, not news.
    if (!state.synced) {
      lastEventId = state.lastEventId;
      return;
    }
    if (state.lastEventId !== lastEventId) {
      for (const message of state.recent) {
        if (message.id > lastEventId && message.kind === "session.pr_ready") {
          notifier.notify("Ready for a pull request", prReadyBody(message));
        }
      }
      lastEventId = state.lastEventId;
    }
    if (state.inbox !== lastInbox) {
      lastInbox = state.inbox;
      const keys = new Set<string>();
      for (const item of state.inbox) {
        const key = inboxItemKey(item);
        if (knownKeys && !knownKeys.has(key) && !keys.has(key)) notifier.notify(kindTitle(item), newItemBody(item));
        keys.add(key);
      }
      knownKeys = keys;
    }
    const count = inboxBadgeCount(state);
    if (count !== lastCount) {
      lastCount = count;
      notifier.count(count);
    }
  };

  const unsubscribe = store.subscribe(check);
  check();
  return unsubscribe;
}
