// The inbox benchmark in the real window (WebKitGTK, the app's own relay to the stand-in engine) driven
// through WebKitWebDriver; the same world and figures as inbox.ts. Run under `xvfb-run -a dbus-run-session`
// with a test build of the app (APP=..., default build/vostrel-desktop). EVENTS, QUIET_MS as in inbox.ts;
// SETTLE_MS (default 2000) from the Inbox entry showing to its first click.
// WebKit has no Long Tasks API: the page's blocking shows as the gaps between animation frames.
import { loadavg } from "node:os";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { BIG_CARDS, SMALL_CARDS, armCard, bigScenario, cardTimes, freshReason, installProbe, printEvents, probeBusy, pushItem, type Busy, type EventTimes } from "./inbox-world.ts";
import { fmt, stats } from "./stats.ts";
import { RealWindow } from "./webdriver.ts";

const EVENTS = Number(process.env.EVENTS ?? 100);
const QUIET_MS = Number(process.env.QUIET_MS ?? 200);
/** From the Inbox entry showing to its click: a user's first click comes once the window has settled. */
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 2000);

interface FirstRender {
  ms: number;
  /** The longest gap between frames from the click to the frame after the last card. */
  gap: number;
  /** Within that gap: from its start to the DOM change that added the most cards, and on to its end. */
  beforeCommit: number;
  afterCommit: number;
  committed: number;
  /** Style and layout of that change, forced right after it (work the frame would do anyway). */
  layout: number;
}

/** In the page: the Inbox entry clicked to every card in the DOM, and the longest gap between frames. */
function renderInbox(cards: number): Promise<FirstRender> {
  return new Promise((resolve, reject) => {
    const count = () => document.querySelectorAll('[data-testid="inbox-card"], [data-testid="permission-card"]').length;
    const start = performance.now();
    const frames = [start];
    const changes: { at: number; added: number; layout: number }[] = [];
    let shownBefore = count();
    let counting = true;
    const observer = new MutationObserver(() => {
      const now = count();
      if (now !== shownBefore) {
        const at = performance.now();
        document.body.getBoundingClientRect();
        changes.push({ at, added: now - shownBefore, layout: performance.now() - at });
      }
      shownBefore = now;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const tick = (now: number) => {
      if (!counting) return;
      frames.push(now);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const poll = () => {
      if (performance.now() - start > 120_000) return reject(new Error(`fewer than ${cards} cards after 120 s`));
      if (count() < cards) return void requestAnimationFrame(poll);
      const ms = performance.now() - start;
      // The frame that lays the cards out counts too.
      requestAnimationFrame(() =>
        setTimeout(() => {
          counting = false;
          observer.disconnect();
          frames.push(performance.now());
          let gap = 0;
          let from = start;
          for (let i = 1; i < frames.length; i++) {
            if (frames[i] - frames[i - 1] > gap) [gap, from] = [frames[i] - frames[i - 1], frames[i - 1]];
          }
          const inGap = changes.filter((c) => c.at >= from && c.at <= from + gap).sort((a, b) => b.added - a.added)[0];
          resolve({
            ms,
            gap,
            beforeCommit: inGap ? inGap.at - from : NaN,
            afterCommit: inGap ? from + gap - inGap.at : NaN,
            committed: inGap?.added ?? 0,
            layout: inGap ? inGap.layout : NaN,
          });
        }, 0),
      );
    };
    (document.querySelector('[data-testid="inbox-link"]') as HTMLElement).click();
    requestAnimationFrame(poll);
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

async function launch(world: EngineWorld, cards: number): Promise<{ window: RealWindow; first: FirstRender }> {
  const window = await RealWindow.open(world.env());
  try {
    await window.find('[data-testid="inbox-link"]');
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const first = await window.run<FirstRender>(renderInbox, cards);
    // The page's NaN comes back as null.
    return { window, first: { ...first, beforeCommit: first.beforeCommit ?? NaN, afterCommit: first.afterCommit ?? NaN, layout: first.layout ?? NaN } };
  } catch (error) {
    await window.close();
    throw error;
  }
}

const big = bigScenario();
const firsts: { small: number[]; big: FirstRender[] } = { small: [], big: [] };
for (let run = 0; run < 3; run++) {
  const smallWorld = new EngineWorld("default");
  const small = await launch(smallWorld, SMALL_CARDS);
  firsts.small.push(small.first.ms);
  await small.window.close();
  await smallWorld.dispose();
  const world = new EngineWorld(big);
  const large = await launch(world, BIG_CARDS);
  firsts.big.push(large.first);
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
const ratio = firsts.big.map((b, i) => b.ms / firsts.small[i]);
const list = (pick: (f: FirstRender) => number) => firsts.big.map((f) => pick(f).toFixed(0)).join(", ");
console.log(`first render, 500 items + 20 ask groups: ${list((f) => f.ms)} ms; default scenario: ${firsts.small.map((v) => v.toFixed(0)).join(", ")} ms; ratio ${fmt(stats(ratio), "")}`);
console.log(`  its longest gap between frames ${list((f) => f.gap)} ms: to the DOM change that added ${firsts.big.map((f) => f.committed).join(", ")} cards ${list((f) => f.beforeCommit)} ms, then to the frame ${list((f) => f.afterCommit)} ms, of which its style and layout ${list((f) => f.layout)} ms`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
