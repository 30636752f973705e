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


async function firstRender(scenario: string, cards: number): Promise<{ app: AppUnderTest; ms: number }> {
  const app = new AppUnderTest(new EngineWorld(scenario));
  await app.driver.call("daemon_connect");
  await app.start();
  await app.page.getByTestId("inbox-link").waitFor();
  const start = await app.page.evaluate(() => performance.now());
  await app.page.getByTestId("inbox-link").click();
  await app.page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="inbox-card"], [data-testid="permission-card"]').length >= n,
    cards,
    { timeout: 120_000, polling: "raf" },
  );
  return { app, ms: (await app.page.evaluate(() => performance.now())) - start };
}

const big = bigScenario();
const firsts: { small: number[]; big: number[] } = { small: [], big: [] };
for (let run = 0; run < 3; run++) {
  const small = await firstRender("default", 10);
  firsts.small.push(small.ms);
  await small.app.stop();
  const large = await firstRender(big, ITEMS + 20);
  firsts.big.push(large.ms);
  if (run < 2) {
    await large.app.stop();
    continue;
  }
  const { app } = large;
  const page = app.page;
  await page.evaluate("window.__name = (f) => f");
  await page.evaluate(() => {
    const w = window as unknown as {
      __bench: { delivered: number; frame: number; answered: number; long: number[] };
      __vostrel_deliver: (batch: string) => void;
      webkit: { messageHandlers: { vostrel: { postMessage: (text: string) => Promise<string> } } };
    };
    w.__bench = { delivered: 0, frame: 0, answered: 0, long: [] };
    // When the inbox fetched for the event came back: the rest of the road is the page's own.
    const handler = w.webkit.messageHandlers.vostrel;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (text: string) => {
      const answer = post(text);
      if (text.includes("daemon_request") && text.includes("/v1/inbox")) {
        const asked = performance.now();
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
  for (let i = 0; i < EVENTS; i++) {
    const reason = `fresh item ${i}`;
    const watch = page.evaluate(
      (reason) =>
        new Promise<{ card: number; frame: number; answer: number }>((resolve, reject) => {
          const w = window as unknown as { __bench: { delivered: number; frame: number; answered: number } };
          w.__bench.delivered = 0;
          w.__bench.frame = 0;
          w.__bench.answered = 0;
          const timer = setTimeout(() => reject(new Error(`no card for ${reason} within 10 s`)), 10_000);
          const queue = document.querySelector('[aria-label="Queue"]')!;
          const observer = new MutationObserver(() => {
            if (!queue.textContent?.includes(reason)) return;
            const at = performance.now();
            observer.disconnect();
            const finish = () => {
              if (!w.__bench.delivered) return reject(new Error("card shown before its event arrived"));
              if (!w.__bench.frame) return void requestAnimationFrame(finish);
              clearTimeout(timer);
              resolve({ card: at - w.__bench.delivered, frame: w.__bench.frame - w.__bench.delivered, answer: w.__bench.answered ? at - w.__bench.answered : NaN });
            };
            finish();
          });
          observer.observe(queue, { subtree: true, childList: true, characterData: true });
        }),
      reason,
    );
    await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
    await control.addInboxItem({ kind: `fresh-${i}`, agent_id: `s${i % SESSIONS}`, workspace_id: `r${i % 4}/s${i % SESSIONS}`, reason, detail: reason, nonce: i });
    const { card, frame, answer } = await watch;
    toCard.push(card);
    toFrame.push(frame);
    if (!Number.isNaN(answer)) answerToCard.push(answer);
  }
  const long = await page.evaluate(() => (window as unknown as { __bench: { long: number[] } }).__bench.long);
  await app.stop();
  console.log(`inbox.added to card (${EVENTS} events): ${fmt(stats(toCard))}`);
  console.log(`inbox.added to next animation frame (anchor): ${fmt(stats(toFrame))}`);
  console.log(`ratio card/frame: ${fmt(stats(toCard.map((c, i) => c / Math.max(0.01, toFrame[i]))), "")}`);
  if (answerToCard.length) console.log(`inbox answer to card, the page's own part (${answerToCard.length} events): ${fmt(stats(answerToCard))}`);
  console.log(`long tasks during events: ${long.length}, longest ${long.length ? Math.max(...long).toFixed(0) : 0} ms`);
}
const ratio = firsts.big.map((b, i) => b / firsts.small[i]);
console.log(`first render, 500 items + 20 ask groups: ${firsts.big.map((v) => v.toFixed(0)).join(", ")} ms; default scenario: ${firsts.small.map((v) => v.toFixed(0)).join(", ")} ms; ratio ${fmt(stats(ratio), "")}`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
