// The inbox benchmark in the real window (WebKitGTK, the app's own relay to the stand-in engine) driven
// through WebKitWebDriver; the same world and figures as inbox.ts. Run under `xvfb-run -a dbus-run-session`
// with a test build of the app (APP=..., default build/vostrel-desktop). EVENTS, QUIET_MS as in inbox.ts;
// SETTLE_MS (default 2000) from the Inbox entry showing to its first click; SCROLL_STEP (default 200) px a
// frame to scroll the queue to its end; TRACE=1 for each frame gap's DOM changes and bridge calls.
// WebKit has no Long Tasks API: the page's blocking shows as the gaps between animation frames.
import { readdirSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { BIG_CARDS, SMALL_CARDS, armCard, bigScenario, cardTimes, freshReason, installProbe, printEvents, probeBusy, pushItem, type Busy, type EventTimes } from "./inbox-world.ts";
import { fmt, stats } from "./stats.ts";
import { APP, RealWindow } from "./webdriver.ts";

const EVENTS = Number(process.env.EVENTS ?? 100);
const QUIET_MS = Number(process.env.QUIET_MS ?? 200);
/** From the Inbox entry showing to its click: a user's first click comes once the window has settled. */
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 2000);

interface FirstRender {
  /** To the last DOM change that added or removed cards. */
  ms: number;
  /** The web process's anonymous memory right after, MiB. */
  anonMiB?: number;
  /** Cards in the DOM at the end. */
  cards: number;
  /** The longest gap between frames from the start to the frame after the last change. */
  gap: number;
  /** Within that gap: from its start to the DOM change that added the most cards, and on to its end. */
  beforeCommit: number;
  afterCommit: number;
  committed: number;
  /** Style and layout of that change, forced right after it (work the frame would do anyway). */
  layout: number;
  /** Each gap between frames in ms, with the cards each DOM change inside it added (`+n`). */
  timeline: string;
}

/**
 * In the page, with the gaps between frames watched: `scroll` false clicks the Inbox entry and waits until
 * no card came or went for 30 frames (the first showing: the queue renders what a screen holds and grows
 * as the user scrolls); `scroll` true then scrolls the queue down `step` px a frame, as a quick wheel would,
 * to its end with `cards` cards in the DOM.
 */
function renderInbox(cards: number, scroll: boolean, step: number): Promise<FirstRender> {
  return new Promise((resolve, reject) => {
    const count = () => document.querySelectorAll('[data-testid="inbox-card"], [data-testid="permission-card"]').length;
    const queue = () => document.querySelector('[aria-label="Queue"]') as HTMLElement | null;
    const start = performance.now();
    const frames = [start];
    const changes: { at: number; added: number; layout: number }[] = [];
    // Each bridge call's send (>) and answer (<), to tell what a frame without new cards was busy with.
    const calls: { at: number; mark: string }[] = [];
    const handler = (window as unknown as { webkit: { messageHandlers: { vostrel: { postMessage: (text: string) => Promise<string> } } } }).webkit.messageHandlers.vostrel;
    const post = handler.postMessage;
    handler.postMessage = (text: string) => {
      const name = /"path":"([^"?]*)/.exec(text)?.[1] ?? /"cmd":"([^"]*)/.exec(text)?.[1] ?? "?";
      calls.push({ at: performance.now(), mark: `>${name}` });
      const answer = post.call(handler, text);
      void answer.then(() => calls.push({ at: performance.now(), mark: `<${name}` }));
      return answer;
    };
    let shownBefore = count();
    let lastChange = start;
    let quietFrames = 0;
    const observer = new MutationObserver(() => {
      const now = count();
      if (now !== shownBefore) {
        const at = performance.now();
        document.body.getBoundingClientRect();
        changes.push({ at, added: now - shownBefore, layout: performance.now() - at });
        lastChange = at;
        quietFrames = 0;
      }
      shownBefore = now;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const stopWatching = () => {
      observer.disconnect();
      handler.postMessage = post;
    };
    const finish = () => {
      stopWatching();
      let gap = 0;
      let from = start;
      for (let i = 1; i < frames.length; i++) {
        if (frames[i] - frames[i - 1] > gap) [gap, from] = [frames[i] - frames[i - 1], frames[i - 1]];
      }
      const timeline = frames
        .slice(1)
        .map((at, i) => {
          const within = (c: { at: number }) => c.at >= frames[i] && c.at < at;
          const added = [...changes.filter(within).map((c) => ({ at: c.at, mark: `+${c.added}` })), ...calls.filter(within)]
            .sort((a, b) => a.at - b.at)
            .map((c) => `${c.mark}@${(c.at - frames[i]).toFixed(0)}`);
          return `${(at - frames[i]).toFixed(0)}${added.length ? `(${added.join(" ")})` : ""}`;
        })
        .join(" ");
      const inGap = changes.filter((c) => c.at >= from && c.at <= from + gap).sort((a, b) => b.added - a.added)[0];
      resolve({
        ms: lastChange - start,
        cards: count(),
        gap,
        beforeCommit: inGap ? inGap.at - from : NaN,
        afterCommit: inGap ? from + gap - inGap.at : NaN,
        committed: inGap?.added ?? 0,
        layout: inGap ? inGap.layout : NaN,
        timeline,
      });
    };
    const tick = (now: number) => {
      frames.push(now);
      if (now - start > 120_000) {
        stopWatching();
        return reject(new Error(`${count()} of ${cards} cards after 120 s`));
      }
      if (scroll) {
        const list = queue();
        const atEnd = !list || list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
        if (count() >= cards && atEnd) return finish();
        list?.scrollBy(0, step);
      } else if (count() > 0 && ++quietFrames >= 30) {
        // The frames counted as quiet are not part of the showing.
        frames.length -= 29;
        return finish();
      }
      requestAnimationFrame(tick);
    };
    if (!scroll) (document.querySelector('[data-testid="inbox-link"]') as HTMLElement).click();
    requestAnimationFrame(tick);
  });
}

interface Relayed {
  noop: number;
  meta: number;
  inbox: number;
  envelope: number;
  response: number;
  body: number;
}

/**
 * In the page: round trips through the native handler alone (a cheap command, GET /v1/meta, GET
 * /v1/inbox), then reading the inbox answer the page's way (the envelope, a Response from the body and its
 * JSON) beside one plain parse of the body.
 */
async function relayInbox(): Promise<Relayed> {
  const handler = (window as unknown as { webkit: { messageHandlers: { vostrel: { postMessage: (text: string) => Promise<string> } } } }).webkit.messageHandlers.vostrel;
  const timed = async (cmd: string, args: object) => {
    const start = performance.now();
    const answer = await handler.postMessage(JSON.stringify({ cmd, args }));
    return { ms: performance.now() - start, answer };
  };
  const noop = await timed("app_update_status", {});
  const meta = await timed("daemon_request", { method: "GET", path: "/v1/meta", body: null });
  const inbox = await timed("daemon_request", { method: "GET", path: "/v1/inbox", body: null });
  let start = performance.now();
  const { ok } = JSON.parse(inbox.answer) as { ok: { status: number; body: string } };
  const envelope = performance.now() - start;
  start = performance.now();
  await new Response(ok.body, { status: ok.status }).json();
  const response = performance.now() - start;
  start = performance.now();
  JSON.parse(ok.body);
  return { noop: noop.ms, meta: meta.ms, inbox: inbox.ms, envelope, response, body: performance.now() - start };
}

/** Anonymous memory (the JS heap, the DOM, styles, layers) of the app's web process, MiB. */
function webProcessAnonMiB(): number {
  const read = (path: string) => {
    try {
      return readFileSync(path, "utf8");
    } catch {
      return "";
    }
  };
  let kib = 0;
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    if (read(`/proc/${pid}/comm`).trim() !== "WebKitWebProces") continue;
    const parent = /^\d+ \(.*\) \S+ (\d+)/.exec(read(`/proc/${pid}/stat`))?.[1];
    if (read(`/proc/${parent}/cmdline`).split("\0")[0] !== APP) continue;
    kib += Number(/^Anonymous:\s+(\d+)/m.exec(read(`/proc/${pid}/smaps_rollup`))?.[1] ?? 0);
  }
  return kib / 1024;
}

/** A quick wheel: px the queue scrolls per frame. */
const SCROLL_STEP = Number(process.env.SCROLL_STEP ?? 200);

async function launch(world: EngineWorld, cards: number): Promise<{ window: RealWindow; first: FirstRender; scrolled: FirstRender }> {
  const window = await RealWindow.open(world.env());
  try {
    await window.find('[data-testid="inbox-link"]');
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    // The page's NaN comes back as null.
    const read = (f: FirstRender) => ({ ...f, beforeCommit: f.beforeCommit ?? NaN, afterCommit: f.afterCommit ?? NaN, layout: f.layout ?? NaN });
    const first = read(await window.run<FirstRender>(renderInbox, cards, false, SCROLL_STEP));
    first.anonMiB = webProcessAnonMiB();
    const scrolled = read(await window.run<FirstRender>(renderInbox, cards, true, SCROLL_STEP));
    scrolled.anonMiB = webProcessAnonMiB();
    return { window, first, scrolled };
  } catch (error) {
    await window.close();
    throw error;
  }
}

const big = bigScenario();
const firsts: { small: FirstRender[]; big: FirstRender[]; scrolled: FirstRender[] } = { small: [], big: [], scrolled: [] };
for (let run = 0; run < 3; run++) {
  const smallWorld = new EngineWorld("default");
  const small = await launch(smallWorld, SMALL_CARDS);
  firsts.small.push(small.first);
  await small.window.close();
  await smallWorld.dispose();
  const world = new EngineWorld(big);
  const large = await launch(world, BIG_CARDS);
  firsts.big.push(large.first);
  firsts.scrolled.push(large.scrolled);
  const { window } = large;
  try {
    if (run < 2) continue;
    const longTasks = await window.run<boolean>(installProbe, false);
    const control = await world.control();
    const events: EventTimes[] = [];
    for (let i = 0; i < EVENTS; i++) {
      await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
      await window.run(armCard, freshReason(i));
      await pushItem(control, i);
      // The page's NaN comes back as null.
      const t = await window.run<EventTimes>(cardTimes);
      events.push({ ...t, asked: t.asked ?? NaN, answer: t.answer ?? NaN });
    }
    const busy = await window.run<Busy>(probeBusy);
    // The same inbox answer without the page's work: from the engine directly, and through the app's relay.
    const plain: number[] = [];
    const relayed: Relayed[] = [];
    for (let i = 0; i < 30; i++) {
      const start = performance.now();
      await world.engineGet("/v1/inbox");
      plain.push(performance.now() - start);
      relayed.push(await window.run<Relayed>(relayInbox));
    }
    const relay = (name: keyof Relayed) => fmt(stats(relayed.map((r) => r[name])));
    console.log("real window (WebKitGTK), the app's relay");
    printEvents(events, busy, longTasks);
    console.log(`the same GET /v1/inbox from the engine directly: ${fmt(stats(plain))}`);
    console.log(`through the app's relay, in the page: GET /v1/inbox ${relay("inbox")}; GET /v1/meta ${relay("meta")}; a cheap command ${relay("noop")}`);
    console.log(`reading the inbox answer in the page: envelope ${relay("envelope")}; Response.json ${relay("response")}; one JSON.parse of the body ${relay("body")}`);
  } finally {
    await window.close();
    await world.dispose();
  }
}
const ratio = firsts.big.map((b, i) => b.ms / firsts.small[i].ms);
const gapRatio = firsts.big.map((b, i) => b.gap / firsts.small[i].gap);
function printShowing(title: string, runs: FirstRender[]) {
  const list = (pick: (f: FirstRender) => number) => runs.map((f) => pick(f).toFixed(0)).join(", ");
  console.log(`${title}: ${list((f) => f.ms)} ms to its last change, ${list((f) => f.cards)} cards in the DOM, the web process's anonymous memory ${list((f) => f.anonMiB ?? NaN)} MiB`);
  console.log(`  its longest gap between frames ${list((f) => f.gap)} ms: to the DOM change that added ${runs.map((f) => f.committed).join(", ")} cards ${list((f) => f.beforeCommit)} ms, then to the frame ${list((f) => f.afterCommit)} ms, of which its style and layout ${list((f) => f.layout)} ms`);
  if (process.env.TRACE) for (const f of runs) console.log(`  frame gaps, ms (+cards added): ${f.timeline}`);
}
printShowing("first showing, 500 items + 20 ask groups", firsts.big);
printShowing("first showing, the default scenario (the anchor)", firsts.small);
console.log(`  500 items ÷ the default scenario: to the last change ${fmt(stats(ratio), "")}; longest gap ${fmt(stats(gapRatio), "")}`);
printShowing(`then scrolled to the end, ${SCROLL_STEP} px a frame`, firsts.scrolled);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
