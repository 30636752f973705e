// The inbox benchmark in the real window (WebKitGTK, the app's own relay to the stand-in engine) driven
// through WebKitWebDriver; the same world and figures as inbox.ts. Run under `xvfb-run -a dbus-run-session`
// with a test build of the app (APP=..., default build/vostrel-desktop). EVENTS, QUIET_MS as in inbox.ts.
// WebKit has no Long Tasks API: the page's blocking shows as the gaps between animation frames.
import { loadavg } from "node:os";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { BIG_CARDS, SMALL_CARDS, armCard, bigScenario, cardTimes, freshReason, installProbe, printEvents, probeBusy, pushItem, type EventTimes } from "./inbox-world.ts";
import { fmt, stats } from "./stats.ts";
import { RealWindow } from "./webdriver.ts";

const EVENTS = Number(process.env.EVENTS ?? 100);
const QUIET_MS = Number(process.env.QUIET_MS ?? 200);

/** In the page: the Inbox entry clicked to every card in the DOM, and the longest gap between frames. */
function renderInbox(cards: number): Promise<{ ms: number; gap: number }> {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    let last = start;
    let gap = 0;
    let counting = true;
    const tick = (now: number) => {
      if (!counting) return;
      gap = Math.max(gap, now - last);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const shown = () => document.querySelectorAll('[data-testid="inbox-card"], [data-testid="permission-card"]').length >= cards;
    const poll = () => {
      if (performance.now() - start > 120_000) return reject(new Error(`fewer than ${cards} cards after 120 s`));
      if (!shown()) return void requestAnimationFrame(poll);
      const ms = performance.now() - start;
      // The frame that lays the cards out counts too.
      requestAnimationFrame(() =>
        setTimeout(() => {
          counting = false;
          resolve({ ms, gap: Math.max(gap, performance.now() - last) });
        }, 0),
      );
    };
    (document.querySelector('[data-testid="inbox-link"]') as HTMLElement).click();
    requestAnimationFrame(poll);
  });
}

/** In the page: GET /v1/inbox through the native handler alone, and with the answer's two parses. */
function bridgeInbox(): Promise<{ bridge: number; parsed: number }> {
  const handler = (window as unknown as { webkit: { messageHandlers: { vostrel: { postMessage: (text: string) => Promise<string> } } } }).webkit.messageHandlers.vostrel;
  const call = JSON.stringify({ cmd: "daemon_request", args: { method: "GET", path: "/v1/inbox", body: null } });
  const start = performance.now();
  return handler.postMessage(call).then((answer) => {
    const bridge = performance.now() - start;
    const envelope = JSON.parse(answer) as { ok: { body: string } | string };
    const body = typeof envelope.ok === "string" ? envelope.ok : envelope.ok.body;
    if (typeof body === "string") JSON.parse(body);
    return { bridge, parsed: performance.now() - start };
  });
}

async function launch(world: EngineWorld, cards: number): Promise<{ window: RealWindow; ms: number; gap: number }> {
  const window = await RealWindow.driver(world.env());
  try {
    await window.open();
    await window.find('[data-testid="inbox-link"]');
    const { ms, gap } = await window.run<{ ms: number; gap: number }>(renderInbox, cards);
    return { window, ms, gap };
  } catch (error) {
    await window.close();
    throw error;
  }
}

const big = bigScenario();
const firsts: { small: number[]; big: number[]; gap: number[] } = { small: [], big: [], gap: [] };
for (let run = 0; run < 3; run++) {
  const smallWorld = new EngineWorld("default");
  const small = await launch(smallWorld, SMALL_CARDS);
  firsts.small.push(small.ms);
  await small.window.close();
  await smallWorld.dispose();
  const world = new EngineWorld(big);
  const large = await launch(world, BIG_CARDS);
  firsts.big.push(large.ms);
  firsts.gap.push(large.gap);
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
    const busy = await window.run<{ long: number[]; gaps: number[] }>(probeBusy);
    // The same inbox answer without the page's work: from the engine directly, and through the app's relay.
    const plain: number[] = [];
    const bridged: number[] = [];
    const parsed: number[] = [];
    for (let i = 0; i < 30; i++) {
      const start = performance.now();
      await world.engineGet("/v1/inbox");
      plain.push(performance.now() - start);
      const inPage = await window.run<{ bridge: number; parsed: number }>(bridgeInbox);
      bridged.push(inPage.bridge);
      parsed.push(inPage.parsed);
    }
    console.log("real window (WebKitGTK), the app's relay");
    printEvents(events, busy, longTasks);
    console.log(`the same GET /v1/inbox from the engine directly: ${fmt(stats(plain))}; through the app's relay, in the page: ${fmt(stats(bridged))}; with the answer's two parses: ${fmt(stats(parsed))}`);
  } finally {
    await window.close();
    await world.dispose();
  }
}
const ratio = firsts.big.map((b, i) => b / firsts.small[i]);
console.log(`first render, 500 items + 20 ask groups: ${firsts.big.map((v) => v.toFixed(0)).join(", ")} ms; default scenario: ${firsts.small.map((v) => v.toFixed(0)).join(", ")} ms; ratio ${fmt(stats(ratio), "")}; its longest gap between frames ${firsts.gap.map((v) => v.toFixed(0)).join(", ")} ms`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
