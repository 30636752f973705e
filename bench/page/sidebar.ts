// The sidebar with a large world (50 repositories, 2,000 sessions, each a supervisor with one worker), in
// Chromium over the command driver and the stand-in engine:
// - first render: page start to every live session row shown, against the same with the default scenario
//   (9 sessions) in the same sitting;
// - a pushed agent.status event: its arrival at the page to the row showing the new status, against the
//   arrival to the next animation frame (a ratio at or below 1 means the row changed before that frame);
// - j/k on the list: the key to the cursor row changing; and the longest task the page ran meanwhile;
// - how many goal reads the page made at start (rows ask for their goal once they come near the screen).
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loadavg } from "node:os";
import { AppUnderTest } from "../../e2e/helpers/app.ts";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { fmt, stats } from "./stats.ts";

const REPOS = 50;
const PER_REPO = 40;
const EVENTS = Number(process.env.EVENTS ?? 200);
const KEYS = Number(process.env.KEYS ?? 200);
const QUIET_MS = Number(process.env.QUIET_MS ?? 400);

function bigScenario(): string {
  const repos = Array.from({ length: REPOS }, (_, r) => ({ repo_root: `/home/dev/src/r${r}`, name: `r${r}` }));
  const sessions = [];
  const workspaces = [];
  for (const repo of repos) {
    for (let i = 0; i < PER_REPO; i++) {
      const id = `${repo.name}-s${i}`;
      sessions.push({ id, repo: repo.repo_root, name: `Session ${i} of ${repo.name}`, goal: "Work", mode: "interactive", status: "idle", status_since: { ago: 60 }, created_at: { ago: 600 }, workspace_id: `${repo.name}/${id}`, provider: "claude" });
      workspaces.push({
        id: `${repo.name}/${id}`,
        path: `${repo.repo_root}/.vostrel/worktrees/${id}`,
        branch: `vostrel/${id}`,
        agents: [
          { id, parent_id: null, provider: "claude", profile: "supervisor", mode: "supervisor", status: "idle", status_since: { ago: 60 } },
          { id: `${id}-w`, parent_id: id, provider: "claude", profile: "developer", mode: "worker", status: "processing", status_since: { ago: 30 } },
        ],
      });
    }
  }
  const dir = mkdtempSync(join(tmpdir(), "vostrel-bench-"));
  const path = join(dir, "big.json");
  writeFileSync(path, JSON.stringify({ meta: { api_version: "1.4" }, repos, sessions, workspaces, providers: [{ provider: "claude", name: "Claude Code", state: "installed", path: "/usr/bin/claude", signed_in: true }] }));
  return path;
}


async function firstRender(scenario: string, rows: number): Promise<{ app: AppUnderTest; ms: number }> {
  const app = new AppUnderTest(new EngineWorld(scenario));
  await app.driver.call("daemon_connect");
  await app.start();
  await app.page.waitForFunction((n) => document.querySelectorAll('[data-testid^="tree-session-"]').length >= n, rows, { timeout: 120_000, polling: "raf" });
  return { app, ms: await app.page.evaluate(() => performance.now()) };
}

const big = bigScenario();
const firsts: { small: number[]; big: number[] } = { small: [], big: [] };
for (let run = 0; run < 3; run++) {
  const small = await firstRender("default", 7);
  firsts.small.push(small.ms);
  await small.app.stop();
  const large = await firstRender(big, REPOS * PER_REPO);
  firsts.big.push(large.ms);
  if (run < 2) await large.app.stop();
  else {
    const { app } = large;
    const page = app.page;
    // tsx names the functions it compiles through a helper the page lacks.
    await page.evaluate("window.__name = (f) => f");
    // Let the goal reads of the rows in view finish before measuring: until their count holds for a second.
    const control = await app.world.control();
    const goalReads = async () => (await control.log()).filter((entry) => entry.path.startsWith("/v1/goal")).length;
    let goals = -1;
    for (let tries = 0; tries < 120; tries++) {
      const now = await goalReads();
      if (now === goals) break;
      goals = now;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    console.log(`goal reads at start: ${goals}`);
    await page.evaluate(() => {
      const w = window as unknown as { __bench: { delivered: Map<string, number>; frames: Map<string, number>; long: number[] }; __vostrel_deliver: (batch: string) => void };
      w.__bench = { delivered: new Map(), frames: new Map(), long: [] };
      const original = w.__vostrel_deliver;
      w.__vostrel_deliver = (batch: string) => {
        const now = performance.now();
        const ids = [...batch.matchAll(/agent_id\\":\\"([^\\"]+)/g)].map((match) => match[1]);
        for (const id of ids) w.__bench.delivered.set(id, now);
        requestAnimationFrame(() => {
          for (const id of ids) w.__bench.frames.set(id, performance.now());
        });
        original(batch);
      };
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) w.__bench.long.push(entry.duration);
      }).observe({ type: "longtask", buffered: false });
    });
    const toRow: number[] = [];
    const toFrame: number[] = [];
    const current = new Map<string, string>();
    for (let i = 0; i < EVENTS; i++) {
      const id = `r${(i * 7) % REPOS}-s${(i * 13) % PER_REPO}`;
      const status = (current.get(id) ?? "idle") === "idle" ? "processing" : "idle";
      current.set(id, status);
      const text = status === "processing" ? "working" : "idle";
      const watch = page.evaluate(
        ({ id, text }) =>
          new Promise<{ row: number; frame: number }>((resolve, reject) => {
            const w = window as unknown as { __bench: { delivered: Map<string, number>; frames: Map<string, number> } };
            w.__bench.delivered.delete(id);
            w.__bench.frames.delete(id);
            const cell = () => document.querySelector(`[data-row="agent:${id}"] [data-testid="agent-status"]`);
            const timer = setTimeout(() => reject(new Error(`no change of ${id} within 10 s`)), 10_000);
            const observer = new MutationObserver(() => {
              if (cell()?.textContent !== text) return;
              const at = performance.now();
              observer.disconnect();
              const finish = () => {
                const start = w.__bench.delivered.get(id);
                const frame = w.__bench.frames.get(id);
                if (start === undefined) return reject(new Error("row changed before its event arrived"));
                if (frame === undefined) return void requestAnimationFrame(finish);
                clearTimeout(timer);
                resolve({ row: at - start, frame: frame - start });
              };
              finish();
            });
            observer.observe(document.querySelector('nav[aria-label="Sessions"]')!, { subtree: true, childList: true, characterData: true });
          }),
        { id, text },
      );
      // Each event also makes the sessions provider list every repository again (51 requests here);
      // let that settle so the figure is the event's own road to the row.
      await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await control.setAgentStatus(id, status);
      const { row, frame } = await watch;
      toRow.push(row);
      toFrame.push(frame);
    }
    await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
    const keys = await page.evaluate(async (count) => {
      const list = document.querySelector<HTMLElement>('nav[aria-label="Sessions"]')!;
      list.focus();
      const times: number[] = [];
      for (let i = 0; i < count; i++) {
        const key = i % 50 < 40 ? "j" : "k";
        const start = performance.now();
        list.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
        await new Promise((resolve) => requestAnimationFrame(resolve));
        times.push(performance.now() - start);
      }
      return times;
    }, KEYS);
    const long = await page.evaluate(() => (window as unknown as { __bench: { long: number[] } }).__bench.long);
    await app.stop();
    console.log(`event to row (${EVENTS} events): ${fmt(stats(toRow))}`);
    console.log(`event to next animation frame (anchor): ${fmt(stats(toFrame))}`);
    console.log(`ratio row/frame: ${fmt(stats(toRow.map((r, i) => r / Math.max(0.01, toFrame[i]))), "")}; rows changed before the next frame: ${toRow.filter((r, i) => r <= toFrame[i]).length}/${EVENTS}`);
    console.log(`j/k to the next frame (${KEYS} keys): ${fmt(stats(keys))}`);
    console.log(`long tasks during events and keys: ${long.length}, longest ${long.length ? Math.max(...long).toFixed(0) : 0} ms`);
  }
}
const ratio = firsts.big.map((b, i) => b / firsts.small[i]);
console.log(`first render, 2,000 sessions: ${firsts.big.map((v) => v.toFixed(0)).join(", ")} ms; default scenario: ${firsts.small.map((v) => v.toFixed(0)).join(", ")} ms; ratio ${fmt(stats(ratio), "")}`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
