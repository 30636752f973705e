// The Inbox with a large queue (500 items across 40 sessions, 100 permission asks in 20 groups), in Chromium
// over the command driver and the stand-in engine:
// - first render: the Inbox entry clicked to every card shown, against the same with the default scenario;
// - a pushed inbox.added event: its arrival at the page to the new card showing (the page refetches the
//   snapshot and the inbox on the event, as it does in the app), against the arrival to the next animation
//   frame (the queue grows by one card per event, 500 to 600); the part of that road after the inbox the
//   event made the page fetch came back (the page's own work); and the longest task the page ran meanwhile.
import { mkdtempSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { AppUnderTest } from "../../e2e/helpers/app.ts";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { fmt, stats } from "./stats.ts";

const SESSIONS = 40;
const ITEMS = 500;
const EVENTS = Number(process.env.EVENTS ?? 100);
const QUIET_MS = Number(process.env.QUIET_MS ?? 200);
const KINDS = ["waiting", "question", "plan", "review", "merge_failed", "proposed_checks", "build_broken", "note"];

function bigScenario(): string {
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
  const asks = Array.from({ length: 20 }, (_, g) => {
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

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] }[];
  samples: number[];
  timeDeltas: number[];
}

// PROFILE=1: Chromium's sampling profiler over the events; the functions that took the most time on their
// own. PROFILE=name.cpuprofile also keeps the profile in that file (Chromium's DevTools open it).
async function startProfile(page: Page): Promise<{ stop: () => Promise<CpuProfile> }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  return { stop: async () => ((await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile }).profile };
}

function writeProfile(profile: CpuProfile): void {
  if (process.env.PROFILE!.endsWith(".cpuprofile")) writeFileSync(process.env.PROFILE!, JSON.stringify(profile));
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame;
    const name = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  const busy = [...self].filter(([name]) => !name.startsWith("(idle)") && !name.startsWith("(program)"));
  console.log(`profile: ${total.toFixed(0)} ms sampled, ${busy.reduce((a, [, v]) => a + v, 0).toFixed(0)} ms in script; self time per event:`);
  for (const [name, ms] of busy.sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`  ${(ms / EVENTS).toFixed(2)} ms  ${name}`);
}

async function firstRender(scenario: string, cards: number): Promise<{ app: AppUnderTest; ms: number; longest: number }> {
  const app = new AppUnderTest(new EngineWorld(scenario));
  await app.driver.call("daemon_connect");
  await app.start();
  await app.page.getByTestId("inbox-link").waitFor();
  // The TypeScript loader names functions with a helper the page does not have.
  await app.page.evaluate("window.__name = (f) => f");
  const start = await app.page.evaluate(() => {
    const w = window as unknown as { __firstLong: number[] };
    w.__firstLong = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__firstLong.push(entry.duration);
    }).observe({ type: "longtask" });
    return performance.now();
  });
  await app.page.getByTestId("inbox-link").click();
  await app.page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="inbox-card"], [data-testid="permission-card"]').length >= n,
    cards,
    { timeout: 120_000, polling: "raf" },
  );
  const ms = (await app.page.evaluate(() => performance.now())) - start;
  // The frame that lays the cards out, then the longest task from the click on.
  const longest = await app.page.evaluate(
    () =>
      new Promise<number>((resolve) =>
        requestAnimationFrame(() => setTimeout(() => resolve(Math.max(0, ...(window as unknown as { __firstLong: number[] }).__firstLong)), 0)),
      ),
  );
  return { app, ms, longest };
}

const big = bigScenario();
const firsts: { small: number[]; big: number[]; longest: number[] } = { small: [], big: [], longest: [] };
for (let run = 0; run < 3; run++) {
  const small = await firstRender("default", 10);
  firsts.small.push(small.ms);
  await small.app.stop();
  const large = await firstRender(big, ITEMS + 20);
  firsts.big.push(large.ms);
  firsts.longest.push(large.longest);
  if (run < 2) {
    await large.app.stop();
    continue;
  }
  const { app } = large;
  const page = app.page;
  await page.evaluate(() => {
    const w = window as unknown as {
      __bench: { delivered: number; frame: number; asked: number; answered: number; requests: string[]; long: number[] };
      __vostrel_deliver: (batch: string) => void;
      webkit: { messageHandlers: { vostrel: { postMessage: (text: string) => Promise<string> } } };
    };
    w.__bench = { delivered: 0, frame: 0, asked: 0, answered: 0, requests: [], long: [] };
    // When the inbox fetched for the event came back: the rest of the road is the page's own.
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
    const original = w.__vostrel_deliver;
    w.__vostrel_deliver = (batch: string) => {
      if (batch.includes("inbox.added")) {
        w.__bench.delivered = performance.now();
        requestAnimationFrame(() => (w.__bench.frame = performance.now()));
      }
      original(batch);
    };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__bench.long.push(entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  const control = await app.world.control();
  const toCard: number[] = [];
  const toFrame: number[] = [];
  const answerToCard: number[] = [];
  const toAsked: number[] = [];
  const relay: number[] = [];
  const asksPerPath = new Map<string, number>();
  const profiler = process.env.PROFILE ? await startProfile(page) : null;
  for (let i = 0; i < EVENTS; i++) {
    const reason = `fresh item ${i}`;
    const watch = page.evaluate(
      (reason) =>
        new Promise<{ card: number; frame: number; asked: number; answer: number; requests: string[] }>((resolve, reject) => {
          const w = window as unknown as { __bench: { delivered: number; frame: number; asked: number; answered: number; requests: string[] } };
          w.__bench.delivered = 0;
          w.__bench.frame = 0;
          w.__bench.asked = 0;
          w.__bench.answered = 0;
          w.__bench.requests = [];
          const timer = setTimeout(() => reject(new Error(`no card for ${reason} within 10 s`)), 10_000);
          const queue = document.querySelector('[aria-label="Queue"]')!;
          // Only what was added is read: the whole queue's text would cost the page more than the card.
          const observer = new MutationObserver((records) => {
            if (!records.some((r) => [...r.addedNodes].some((node) => node.textContent?.includes(reason)))) return;
            const at = performance.now();
            observer.disconnect();
            const finish = () => {
              if (!w.__bench.delivered) return reject(new Error("card shown before its event arrived"));
              if (!w.__bench.frame) return void requestAnimationFrame(finish);
              clearTimeout(timer);
              const b = w.__bench;
              resolve({
                card: at - b.delivered,
                frame: b.frame - b.delivered,
                asked: b.asked ? b.asked - b.delivered : NaN,
                answer: b.answered ? at - b.answered : NaN,
                requests: [...b.requests],
              });
            };
            finish();
          });
          observer.observe(queue, { subtree: true, childList: true, characterData: true });
        }),
      reason,
    );
    await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
    await control.addInboxItem({ kind: `fresh-${i}`, agent_id: `s${i % SESSIONS}`, workspace_id: `r${i % 4}/s${i % SESSIONS}`, reason, detail: reason, nonce: i });
    const { card, frame, asked, answer, requests } = await watch;
    toCard.push(card);
    toFrame.push(frame);
    if (!Number.isNaN(answer)) answerToCard.push(answer);
    if (!Number.isNaN(asked)) toAsked.push(asked);
    if (!Number.isNaN(asked) && !Number.isNaN(answer)) relay.push(card - asked - answer);
    for (const path of requests) asksPerPath.set(path, (asksPerPath.get(path) ?? 0) + 1);
  }
  if (profiler) writeProfile(await profiler.stop());
  // The same inbox answer without the page: straight from the engine, and through the command driver alone.
  const plain: number[] = [];
  const driven: number[] = [];
  for (let i = 0; i < 30; i++) {
    let start = performance.now();
    await app.world.engineGet("/v1/inbox");
    plain.push(performance.now() - start);
    start = performance.now();
    await app.driver.call("daemon_request", { method: "GET", path: "/v1/inbox", body: null });
    driven.push(performance.now() - start);
  }
  const long = await page.evaluate(() => (window as unknown as { __bench: { long: number[] } }).__bench.long);
  await app.stop();
  console.log(`inbox.added to card (${EVENTS} events): ${fmt(stats(toCard))}`);
  console.log(`inbox.added to next animation frame (anchor): ${fmt(stats(toFrame))}`);
  console.log(`ratio card/frame: ${fmt(stats(toCard.map((c, i) => c / Math.max(0.01, toFrame[i]))), "")}`);
  if (answerToCard.length) console.log(`inbox answer to card, the page's own part (${answerToCard.length} events): ${fmt(stats(answerToCard))}`);
  if (toAsked.length) console.log(`event to the inbox asked for (${toAsked.length} events): ${fmt(stats(toAsked))}`);
  if (relay.length) console.log(`inbox asked to its answer in the page, relay and engine: ${fmt(stats(relay))}`);
  console.log(`the same GET /v1/inbox from the engine directly: ${fmt(stats(plain))}; through the command driver: ${fmt(stats(driven))}`);
  console.log(`requests per event: ${[...asksPerPath].map(([path, n]) => `${path} ${(n / EVENTS).toFixed(2)}`).join(", ")}`);
  console.log(`long tasks during events: ${long.length}, longest ${long.length ? Math.max(...long).toFixed(0) : 0} ms`);
}
const ratio = firsts.big.map((b, i) => b / firsts.small[i]);
console.log(`first render, 500 items + 20 ask groups: ${firsts.big.map((v) => v.toFixed(0)).join(", ")} ms; default scenario: ${firsts.small.map((v) => v.toFixed(0)).join(", ")} ms; ratio ${fmt(stats(ratio), "")}; its longest task ${firsts.longest.map((v) => v.toFixed(0)).join(", ")} ms`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
