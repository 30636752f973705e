// Injected at document start into the app's window and the minimal host's alike (the runner prepends
// `const BENCH = {...}`). Reports on standard output, through console messages:
//   painted   the first frame has been presented (the second animation frame ran)
//   data      the first session row has been presented (app only)
//   bridge    per-call times of sequential round trips, as batch means (WebKit's clock has 1 ms steps)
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

  // Mean time of one call in each batch of `size` sequential calls.
  async function batches(cmd, args, count, size) {
    for (let i = 0; i < size; i++) await call(cmd, args);
    const means = [];
    for (let b = 0; b < count; b++) {
      const start = performance.now();
      for (let i = 0; i < size; i++) await call(cmd, args);
      means.push(((performance.now() - start) * 1000) / size);
    }
    return means;
  }

  async function bridge() {
    await new Promise((resolve) => setTimeout(resolve, BENCH.bridgeAfterMs));
    const result = { mark: "bridge" };
    try {
      result.noop = await batches(BENCH.noop.cmd, BENCH.noop.args, BENCH.batches, BENCH.batchSize);
      if (BENCH.relay) result.relay = await batches("daemon_request", BENCH.relay, BENCH.batches, BENCH.batchSize);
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
  }

  afterNextFrame(() => {
    report({ mark: "painted", page: performance.now() });
    if (!BENCH.waitForData) bridge();
  });

  let firstRender;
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
      observer.disconnect();
      afterNextFrame(() => {
        report({ mark: "data", page: performance.now(), rendered: firstRender, calls: window.__benchCalls });
        bridge();
      });
    });
    observer.observe(document, { childList: true, subtree: true });
  }
})();
