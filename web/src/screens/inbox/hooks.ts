import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { afterNextFrame, inboxGate } from "../../core/afterInbox";
import { coalesce } from "../../core/coalesce";
import { useMounted } from "../../core/mounted";
import { sameJson } from "../../core/share";
import { useStore } from "../../core/storeContext";
import type { DaemonClient, InboxItem, JsonObject } from "../../core/daemonClient";
import { inboxItemId, inboxItemKey, itemPermission } from "../../core/inboxItems";
import type { AskGroup } from "../../core/permissions";
import { heldByAsks } from "./inboxModel";

export interface ItemNote {
  text: string;
  failed: boolean;
}

export interface InboxActions {
  run: (item: InboxItem, action: string, body?: JsonObject) => Promise<void>;
  busy: ReadonlySet<string>;
  hidden: ReadonlySet<string>;
  notes: ReadonlyMap<string, ItemNote>;
  settle: (item: InboxItem) => void;
  report: (item: InboxItem, text: string, failed?: boolean) => void;
}

const NONE: ReadonlySet<string> = new Set();

export const CHANGED_TEXT = "This changed while you decided; have another look.";

function sameAsShown(shown: InboxItem, current: InboxItem | undefined): boolean {
  if (!current) return false;
  const a = itemPermission(shown);
  const b = itemPermission(current);
  return (
    shown.detail === current.detail &&
    shown.reason === current.reason &&
    a?.request_id === b?.request_id &&
    a?.digest === b?.digest
  );
}

export function useInboxActions(client: DaemonClient, refresh: () => Promise<void>, items: InboxItem[]): InboxActions {
  const mounted = useMounted();
  const inFlight = useRef(new Set<string>());
  const latest = useRef(items);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  // Hidden keys belong to the list they were hidden from. A fresh list from the engine is the truth: whatever
  // it still lists shows again. Read off the list's identity rather than reset during render, which would
  // render the whole screen twice for every new list.
  const [hiddenFrom, setHiddenFrom] = useState<{ items: InboxItem[]; keys: ReadonlySet<string> }>({ items, keys: NONE });
  const hidden = hiddenFrom.items === items ? hiddenFrom.keys : NONE;
  const [notes, setNotes] = useState<ReadonlyMap<string, ItemNote>>(new Map());
  useEffect(() => {
    latest.current = items;
  }, [items]);
  const hide = useCallback((key: string) => {
    setHiddenFrom((before) => {
      const now = latest.current;
      return { items: now, keys: new Set(before.items === now ? before.keys : NONE).add(key) };
    });
  }, []);

  const setNote = useCallback((key: string, note: ItemNote | null) => {
    setNotes((prev) => {
      const next = new Map(prev);
      if (note) next.set(key, note);
      else next.delete(key);
      return next;
    });
  }, []);

  const mark = useCallback((key: string, on: boolean) => {
    if (on) inFlight.current.add(key);
    else inFlight.current.delete(key);
    setBusy(new Set(inFlight.current));
  }, []);

  const run = useCallback(
    async (item: InboxItem, action: string, body: JsonObject = {}) => {
      const key = inboxItemKey(item);
      if (inFlight.current.has(key)) return;
      setNote(key, null);
      if (!sameAsShown(item, latest.current.find((i) => inboxItemKey(i) === key))) {
        setNote(key, { text: CHANGED_TEXT, failed: true });
        return;
      }
      mark(key, true);
      try {
        await client.inboxAction(inboxItemId(item), action, body);
        if (!mounted.current) return;
        hide(key);
        void refresh();
      } catch (failure) {
        if (mounted.current) setNote(key, { text: failure instanceof Error ? failure.message : String(failure), failed: true });
      } finally {
        if (mounted.current) mark(key, false);
      }
    },
    [client, refresh, setNote, mark, hide, mounted],
  );

  const settle = useCallback(
    (item: InboxItem) => {
      const key = inboxItemKey(item);
      setNote(key, null);
      hide(key);
    },
    [setNote, hide],
  );
  const report = useCallback(
    (item: InboxItem, text: string, failed = true) => setNote(inboxItemKey(item), { text, failed }),
    [setNote],
  );
  return useMemo(() => ({ run, busy, hidden, notes, settle, report }), [run, busy, hidden, notes, settle, report]);
}

export interface PermissionAsks {
  groups: AskGroup[];
  /** Whether the first load has answered (or failed). */
  loaded: boolean;
  reload: () => Promise<void>;
  held: (item: InboxItem) => boolean;
}

/** Ask groups, reloaded on each new inbox list once it is shown: one load at a time plus at most one more. */
export function usePermissionAsks(client: DaemonClient, inbox: InboxItem[]): PermissionAsks {
  const [groups, setGroups] = useState<AskGroup[]>([]);
  const [loaded, setLoaded] = useState(false);
  const mounted = useMounted();
  const loader = useMemo(
    () =>
      coalesce(async () => {
        try {
          const answer = await client.permissionAsks();
          // Applied as a frame begins: landing mid-frame on an idle page, the screen's render would stretch
          // that frame past its budget.
          await new Promise<void>((resolve) => afterNextFrame(resolve));
          if (!mounted.current) return;
          // The asks are read again on every inbox change; the same answer keeps the groups shown as they are.
          if (Array.isArray(answer)) setGroups((shown) => (sameJson(shown, answer) ? shown : (answer as unknown as AskGroup[])));
        } catch {
          // The previous groups stay on screen.
        }
        if (mounted.current) setLoaded(true);
      }),
    [client, mounted],
  );
  // After the new list's cards are on screen: the asks' answer would otherwise queue ahead of them.
  const gate = inboxGate(useStore());
  useEffect(() => gate.after(() => void loader.call()), [gate, loader, inbox]);
  const held = useCallback((item: InboxItem) => heldByAsks(item, groups), [groups]);
  return { groups, loaded, reload: loader.call, held };
}

/**
 * How many of `total` entries to render: `first` at once, then `step` more per commit while `more` holds,
 * until all of them, and from then on every entry, so a new one shows at once. Each step waits for the frame
 * of the one before: WebKit runs a transition's render ahead of the frame, so steps started at once would
 * share one frame, and one commit of hundreds of cards blocks its style and layout for a few hundred
 * milliseconds. Nothing to show yet keeps the first cut for when the entries come.
 */
export function useGrowingCount(total: number, first: number, step: number, more = true): number {
  const [limit, setLimit] = useState(first);
  useEffect(() => {
    if (!more || limit === Infinity || total === 0) return;
    return afterNextFrame(() => startTransition(() => setLimit(total <= limit + step ? Infinity : limit + step)));
  }, [limit, total, step, more]);
  return limit;
}

/**
 * Whether `end` lies within a screen's height below what its scrolled `root` shows, so a long list renders
 * what the user can reach rather than all of it up front. True where nothing can observe it.
 */
export function useNearEnd(root: RefObject<HTMLElement | null>, end: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (typeof IntersectionObserver === "undefined" || !root.current || !end.current) return;
    const observer = new IntersectionObserver((entries) => setNear(entries[entries.length - 1].isIntersecting), {
      root: root.current,
      rootMargin: "0px 0px 100% 0px",
    });
    observer.observe(end.current);
    return () => observer.disconnect();
  }, [root, end]);
  return near;
}
