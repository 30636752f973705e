// Injected at document start into the app's window and the minimal host's alike (the runner prepends
// `const BENCH = {...}`). Reports on standard output, through console messages:
//   painted   the first frame has been presented (the second animation frame ran)
//   data      the first session row has been presented (app only)
//   bridge    per-call times of sequential round trips, as batch means (WebKit's clock has 1 ms steps): the
//             no-op command's and each of BENCH.relays by its name, batches taking turns
(() => {
  if (window.top !== window) return;
  const report = (fields) => console.log("vostrel-bench " + JSON.stringify(fields));
  const afterNextFrame = (then) => requestAnimationFrame(() => requestAnimationFrame(then));
  const handler = () => window.webkit.messageHandlers.vostrel;

  async function call(cmd, args) {
    if (BENCH.wire === "text") {
      const envelope = JSON.parse(await handler().postMessage(JSON.stringify({ cmd, args })));
      if ("err" in envelope) throw envelope.err;
      return envelope.ok;
    }
    const envelope = await handler().postMessage({ cmd, args: JSON.parse(JSON.stringify(args)) });
    if ("err" in envelope) throw envelope.err;
    return envelope.ok;
  }

  // Mean time of one call in a batch of `size` sequential calls.
  async function batch(cmd, args, size) {
    const start = performance.now();
    for (let i = 0; i < size; i++) await call(cmd, args);
    return ((performance.now() - start) * 1000) / size;
  }

  // The no-op and each of BENCH.relays ({cmd, args} by name) take turns batch by batch, so a relay and the
  // no-op it is measured against meet the same load.
  async function bridge() {
    await new Promise((resolve) => setTimeout(resolve, BENCH.bridgeAfterMs));
    const result = { mark: "bridge", noop: [] };
    const relays = Object.entries(BENCH.relays ?? {});
    try {
      await batch(BENCH.noop.cmd, BENCH.noop.args, BENCH.batchSize);
      for (const [name, relay] of relays) {
        result[name] = [];
        await batch(relay.cmd, relay.args, BENCH.batchSize);
      }
      for (let b = 0; b < BENCH.batches; b++) {
        result.noop.push(await batch(BENCH.noop.cmd, BENCH.noop.args, BENCH.batchSize));
        for (const [name, relay] of relays) result[name].push(await batch(relay.cmd, relay.args, BENCH.batchSize));
      }
    } catch (error) {
      result.error = String(error);
    }
    report(result);
  }

  // VOSTREL_BENCH_TRACE=1: every call of the page with its start and end on the page's clock.
  if (BENCH.trace) {
    const native = handler();
    const post = native.postMessage.bind(native);
    const calls = [];
    window.__benchCalls = calls;
    try {
      native.postMessage = (message) => {
        const entry = { call: String(message).slice(0, 90), start: performance.now() };
        calls.push(entry);
        return post(message).finally(() => (entry.end = performance.now()));
      };
    } catch {
      // a read-only handler: no trace
    }
    // Every animation frame, so the trace shows where the page's thread was busy (a gap between frames).
    const frames = [];
    window.__benchFrames = frames;
    const tick = (at) => {
      frames.push(Math.round(at));
      if (frames.length < 400) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }

  afterNextFrame(() => {
    report({ mark: "painted", page: performance.now() });
    if (!BENCH.waitForData) bridge();
  });

  let firstRender;
  let rowAt;
  if (BENCH.waitForData) {
    // The first change under #root once the document is parsed: the page's markup is a starting screen
    // of its own, so the parser's nodes don't count.
    let parsed = false;
    document.addEventListener("DOMContentLoaded", () => (parsed = true));
    new MutationObserver((records, observer) => {
      const root = document.getElementById("root");
      if (!root || !parsed) return;
      if (!records.some((record) => root.contains(record.target))) return;
      firstRender = performance.now();
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
    const shown = () => document.querySelector('[data-testid^="tree-session-"]') !== null;
    const observer = new MutationObserver(() => {
      if (!shown()) return;
      rowAt = performance.now();
      observer.disconnect();
      afterNextFrame(() => {
        report({ mark: "data", page: performance.now(), rendered: firstRender, row: rowAt, calls: window.__benchCalls, frames: window.__benchFrames });
        bridge();
      });
    });
    observer.observe(document, { childList: true, subtree: true });
  }
})();
