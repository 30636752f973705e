// The inbox benchmarks' world (500 items across 40 sessions, 100 permission asks in 20 groups), the event
// they push, and the probes they run in the page, shared by the Chromium run (inbox.ts) and the real
// window's (inbox-window.ts). The probes are serialised into the page: they use nothing from this module.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { ControlClient } from "../../e2e/helpers/standin.ts";
import { fmt, stats } from "./stats.ts";

export const SESSIONS = 40;
export const ITEMS = 500;
const ASK_GROUPS = 20;
/** Every card of the big world: one per item, one per ask group. */
export const BIG_CARDS = ITEMS + ASK_GROUPS;
/** The default scenario's cards, the first render's anchor. */
export const SMALL_CARDS = 10;
const KINDS = ["waiting", "question", "plan", "review", "merge_failed", "proposed_checks", "build_broken", "note"];

/** Writes the big world as a stand-in scenario file and returns its path. */
export function bigScenario(): string {
  const repos = [0, 1, 2, 3].map((r) => ({ repo_root: `/home/dev/src/r${r}`, name: `r${r}` }));
  const sessions = [];
  const workspaces = [];
  const agents: { id: string; ws: string }[] = [];
  for (let i = 0; i < SESSIONS; i++) {
    const repo = repos[i % repos.length];
    const id = `s${i}`;
    const ws = `${repo.name}/${id}`;
    sessions.push({ id, repo: repo.repo_root, name: `Session ${i}`, goal: "Work", mode: "interactive", status: "idle", status_since: { ago: 60 }, created_at: { ago: 600 }, workspace_id: ws, provider: "claude" });
    workspaces.push({
      id: ws,
      path: `${repo.repo_root}/.vostrel/worktrees/${id}`,
      branch: `vostrel/${id}`,
      agents: [
        { id, parent_id: null, provider: "claude", profile: "supervisor", mode: "supervisor", status: "idle", status_since: { ago: 60 } },
        { id: `${id}-w`, parent_id: id, provider: "claude", profile: "developer", mode: "worker", status: "processing", status_since: { ago: 30 } },
      ],
    });
    agents.push({ id, ws }, { id: `${id}-w`, ws });
  }
  const inbox = Array.from({ length: ITEMS }, (_, n) => {
    const agent = agents[n % agents.length];
    const kind = KINDS[Math.floor(n / agents.length) % KINDS.length];
    return { kind, agent_id: agent.id, workspace_id: agent.ws, reason: `reason ${n}`, detail: kind === "plan" ? "1. one\n2. two" : `detail ${n}` };
  });
  const asks = Array.from({ length: ASK_GROUPS }, (_, g) => {
    const general = { value: "general", pattern: `npm${g} *`, label: `Commands starting with npm${g}`, level: null };
    return {
      key: `g${g}`,
      title: `Allow npm${g} commands?`,
      kind: "bash",
      repo: repos[g % repos.length].repo_root,
      scopes: [{ value: "exact", pattern: `npm${g} test`, label: `This command only · npm${g} test`, level: null }, general],
      general,
      modes: ["deny", "once", "session", "timed", "forever"],
      items: Array.from({ length: 5 }, (_, k) => ({ agent_id: agents[(g * 5 + k) % agents.length].id, request_id: `r${g}-${k}`, exact: `npm${g} run t${k}`, worker: "", waiting_since: { ago: 120 }, summary: "run", reason: "" })),
    };
  });
  const dir = mkdtempSync(join(tmpdir(), "vostrel-bench-"));
  const path = join(dir, "inbox.json");
  writeFileSync(path, JSON.stringify({ meta: { api_version: "1.4" }, repos, sessions, workspaces, inbox, permission_asks: asks, providers: [{ provider: "claude", name: "Claude Code", state: "installed", path: "/usr/bin/claude", signed_in: true }] }));
  return path;
}

/** The reason text of the i-th pushed item: the probe finds its card by it. */
export const freshReason = (i: number) => `fresh item ${i}`;

/** Pushes the i-th item; a new kind each time, so each adds one card. */
export function pushItem(control: ControlClient, i: number): Promise<unknown> {
  const reason = freshReason(i);
  return control.addInboxItem({ kind: `fresh-${i}`, agent_id: `s${i % SESSIONS}`, workspace_id: `r${i % 4}/s${i % SESSIONS}`, reason, detail: reason, nonce: i });
}

export interface EventTimes {
  /** Arrival of the event at the page to the card in the DOM. */
  card: number;
  /** Arrival to the next animation frame: the anchor. */
  frame: number;
  /** Arrival to the inbox requested (NaN when no request was seen). */
  asked: number;
  /** The inbox answer back in the page to the card (NaN when unseen). */
  answer: number;
  /** The card to the frame after it: the card on screen. */
  painted: number;
  requests: string[];
}

// ---- Probes: these run in the page ----

/**
 * Wraps the shell's event delivery and the native handler so each event's arrival, the inbox request it
 * causes and that answer's return are marked; watches long tasks where the engine reports them, otherwise
 * (`frameGaps`, or no Long Tasks API) the gaps between animation frames from each event's arrival to its
 * card's next frame (a loop only then, so the quiet page is left alone). Returns whether long tasks are seen.
 */
export function installProbe(frameGaps: boolean): boolean {
  const w = window as unknown as {
    __bench: { delivered: number; frame: number; asked: number; answered: number; requests: string[]; caused: string[][]; long: number[]; gaps: number[]; gapsOn: boolean; looping: boolean };
    __vostrel_deliver: (batch: string) => void;
    webkit: { messageHandlers: { vostrel: { postMessage: (text: string) => Promise<string> } } };
  };
  w.__bench = { delivered: 0, frame: 0, asked: 0, answered: 0, requests: [], caused: [], long: [], gaps: [], gapsOn: false, looping: false };
  const handler = w.webkit.messageHandlers.vostrel;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text: string) => {
    const answer = post(text);
    const b = w.__bench;
    if (b.delivered && text.includes("daemon_request")) b.requests.push(/"path":"([^"?]*)/.exec(text)?.[1] ?? "?");
    if (text.includes("daemon_request") && text.includes("/v1/inbox")) {
      const asked = performance.now();
      if (b.delivered && !b.asked) b.asked = asked;
      void answer.then(() => {
        if (w.__bench.delivered && asked >= w.__bench.delivered && !w.__bench.answered) w.__bench.answered = performance.now();
      });
    }
    return answer;
  };
  const longTasks = (PerformanceObserver.supportedEntryTypes ?? []).includes("longtask");
  if (longTasks) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__bench.long.push(entry.duration);
    }).observe({ type: "longtask", buffered: false });
  }
  w.__bench.gapsOn = frameGaps || !longTasks;
  let last = 0;
  const tick = (now: number) => {
    if (!w.__bench.looping) return;
    if (last) w.__bench.gaps.push(now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  const original = w.__vostrel_deliver;
  w.__vostrel_deliver = (batch: string) => {
    if (batch.includes("inbox.added")) {
      const b = w.__bench;
      b.delivered = performance.now();
      requestAnimationFrame(() => (b.frame = performance.now()));
      if (b.gapsOn && !b.looping) {
        b.looping = true;
        last = 0;
        requestAnimationFrame(tick);
      }
    }
    original(batch);
  };
  return longTasks;
}

/** Arms the watch for the card with `reason`; `cardTimes` returns its times once it is on screen. */
export function armCard(reason: string): void {
  const w = window as unknown as {
    __bench: { delivered: number; frame: number; asked: number; answered: number; requests: string[]; caused: string[][]; looping: boolean };
    __benchWatch: Promise<unknown>;
  };
  // What the last event asked for, up to this next one: the reloads that follow its card count too.
  if (w.__bench.delivered) w.__bench.caused.push([...w.__bench.requests]);
  w.__bench.delivered = 0;
  w.__bench.frame = 0;
  w.__bench.asked = 0;
  w.__bench.answered = 0;
  w.__bench.requests = [];
  w.__benchWatch = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no card for ${reason} within 10 s`)), 10_000);
    const queue = document.querySelector('[aria-label="Queue"]')!;
    // Only what was added is read: the whole queue's text would cost the page more than the card.
    const observer = new MutationObserver((records) => {
      if (!records.some((r) => [...r.addedNodes].some((node) => node.textContent?.includes(reason)))) return;
      const at = performance.now();
      observer.disconnect();
      requestAnimationFrame(() => {
        const painted = performance.now() - at;
        const finish = () => {
          const b = w.__bench;
          if (!b.delivered) return reject(new Error("card shown before its event arrived"));
          if (!b.frame) return void requestAnimationFrame(finish);
          clearTimeout(timer);
          b.looping = false;
          resolve({
            card: at - b.delivered,
            frame: b.frame - b.delivered,
            asked: b.asked ? b.asked - b.delivered : NaN,
            answer: b.answered ? at - b.answered : NaN,
            painted,
            requests: [...b.requests],
          });
        };
        finish();
      });
    });
    observer.observe(queue, { subtree: true, childList: true, characterData: true });
  });
}

export function cardTimes(): Promise<EventTimes> {
  return (window as unknown as { __benchWatch: Promise<EventTimes> }).__benchWatch;
}

export interface Busy {
  long: number[];
  gaps: number[];
  /** Per event, every request from its arrival to the next event's (or to this call, for the last). */
  caused: string[][];
}

/** Long tasks, frame gaps and requests seen since the probe was installed. */
export function probeBusy(): Busy {
  const b = (window as unknown as { __bench: { delivered: number; requests: string[]; caused: string[][]; long: number[]; gaps: number[]; gapsOn: boolean } }).__bench;
  b.gapsOn = false;
  if (b.delivered) b.caused.push([...b.requests]);
  b.delivered = 0;
  return { long: b.long, gaps: b.gaps, caused: b.caused };
}

// ---- Summaries ----

export function printEvents(events: EventTimes[], busy: Busy, longTasks: boolean): void {
  const n = events.length;
  const known = (pick: (e: EventTimes) => number) => events.map(pick).filter((v) => !Number.isNaN(v));
  const withBoth = events.filter((e) => !Number.isNaN(e.asked) && !Number.isNaN(e.answer));
  console.log(`inbox.added to card (${n} events): ${fmt(stats(events.map((e) => e.card)))}`);
  console.log(`inbox.added to card and its next frame: ${fmt(stats(events.map((e) => e.card + e.painted)))}`);
  console.log(`inbox.added to next animation frame (anchor): ${fmt(stats(events.map((e) => e.frame)))}`);
  console.log(`ratio card/frame: ${fmt(stats(events.map((e) => e.card / Math.max(0.01, e.frame))), "")}`);
  const answer = known((e) => e.answer);
  if (answer.length) console.log(`inbox answer to card, the page's own part (${answer.length} events): ${fmt(stats(answer))}`);
  const asked = known((e) => e.asked);
  if (asked.length) console.log(`event to the inbox asked for (${asked.length} events): ${fmt(stats(asked))}`);
  if (withBoth.length) console.log(`inbox asked to its answer in the page, relay and engine: ${fmt(stats(withBoth.map((e) => e.card - e.asked - e.answer)))}`);
  const perEvent = (requests: string[][]) => {
    const perPath = new Map<string, number>();
    for (const path of requests.flat()) perPath.set(path, (perPath.get(path) ?? 0) + 1);
    return [...perPath].map(([path, k]) => `${path} ${(k / Math.max(1, requests.length)).toFixed(2)}`).join(", ");
  };
  console.log(`requests per event before its card: ${perEvent(events.map((e) => e.requests))}`);
  console.log(`requests per event up to the next event: ${perEvent(busy.caused)}`);
  if (longTasks) console.log(`long tasks during events: ${busy.long.length}, longest ${busy.long.length ? Math.max(...busy.long).toFixed(0) : 0} ms`);
  else console.log("long tasks: this engine has no Long Tasks API");
  if (busy.gaps.length) {
    const over = (ms: number) => busy.gaps.filter((g) => g > ms).length;
    console.log(`gaps between animation frames, each event's arrival to its card's next frame (${busy.gaps.length}): ${fmt(stats(busy.gaps))}; over 50 ms: ${over(50)}, over 34 ms: ${over(34)}`);
  }
}
