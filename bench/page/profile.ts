// Chromium's sampling profiler over a stretch of a page's life, summarised as the functions that took the
// most time on their own and as the busy stretches of the page's thread (what ran between two idle gaps).
import { writeFileSync } from "node:fs";
import type { Page } from "playwright-core";

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] }[];
  startTime: number;
  samples: number[];
  timeDeltas: number[];
}

export async function startProfile(page: Page): Promise<{ stop: () => Promise<CpuProfile> }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  return { stop: async () => ((await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile }).profile };
}

const IDLE = new Set(["(idle)", "(program)", "(garbage collector)"]);

/**
 * Prints the self time per function and the busy stretches (samples not idle, split where the thread idled
 * for at least `gapMs`) with their heaviest functions. `file` also keeps the profile (DevTools opens it).
 */
export function printProfile(profile: CpuProfile, options: { file?: string; gapMs?: number; top?: number } = {}): void {
  if (options.file) writeFileSync(options.file, JSON.stringify(profile));
  const gapMs = options.gapMs ?? 2;
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const name = (id: number) => {
    const frame = nodes.get(id)!.callFrame;
    return `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
  };
  const self = new Map<string, number>();
  const stretches: { start: number; end: number; self: Map<string, number> }[] = [];
  let at = 0;
  // A sample's delta is the time since the one before it: the time a sample stands for is the next delta.
  profile.samples.forEach((id, i) => {
    at += (profile.timeDeltas[i] ?? 0) / 1000;
    const delta = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const fn = name(id);
    const idle = IDLE.has(nodes.get(id)!.callFrame.functionName);
    if (idle) return;
    self.set(fn, (self.get(fn) ?? 0) + delta);
    let last = stretches.at(-1);
    if (!last || at - last.end > gapMs) {
      last = { start: at, end: at, self: new Map() };
      stretches.push(last);
    }
    last.end = at + delta;
    last.self.set(fn, (last.self.get(fn) ?? 0) + delta);
  });
  const busy = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`profile: ${at.toFixed(0)} ms sampled, ${busy.toFixed(0)} ms in script; self time:`);
  for (const [fn, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, options.top ?? 25)) console.log(`  ${ms.toFixed(1)} ms  ${fn}`);
  console.log(`busy stretches (from the profile's start, ≥ 1 ms):`);
  for (const stretch of stretches) {
    const length = stretch.end - stretch.start;
    if (length < 1) continue;
    const heaviest = [...stretch.self].sort((a, b) => b[1] - a[1]).slice(0, 4);
    console.log(`  ${stretch.start.toFixed(0)}-${stretch.end.toFixed(0)} (${length.toFixed(0)} ms): ${heaviest.map(([fn, ms]) => `${fn} ${ms.toFixed(1)}`).join("; ")}`);
  }
}
