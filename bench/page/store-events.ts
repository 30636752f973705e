// Cost of applying stream events to the store: 10,000 messages through dispatch, with one listener.
import { createAppStore, type StreamMessage } from "../../web/src/core/store.ts";

const EVENTS = 10_000;
const ROUNDS = 20;

function world() {
  const workspaces = Array.from({ length: 50 }, (_, w) => ({
    id: `repo/w${w}`,
    path: `/r/w${w}`,
    agents: Array.from({ length: 5 }, (_, a) => ({ id: `w${w}a${a}`, parent_id: a === 0 ? null : `w${w}a0`, status: "idle" })),
  }));
  return workspaces;
}

const STATUSES = ["processing", "idle", "waiting", "done"];
function messages(): StreamMessage[] {
  return Array.from({ length: EVENTS }, (_, i): StreamMessage => {
    if (i % 10 === 9) return { type: "liveness", agents: { [`w${i % 50}a1`]: i % 2 === 0 } , gone: [] };
    if (i % 10 === 8) return { type: "event", id: i + 1, kind: "job.progress", payload: { job: "j", line: "x" } };
    return {
      type: "event",
      id: i + 1,
      kind: "agent.status",
      agent_id: `w${i % 50}a${i % 5}`,
      payload: { status: STATUSES[i % 4] },
      ts: 1_700_000_000 + i,
    };
  });
}

const batch = messages();
const rates: number[] = [];
for (let round = 0; round < ROUNDS; round++) {
  const store = createAppStore();
  store.dispatch({ type: "snapshot", workspaces: world(), inbox: [] });
  let notified = 0;
  store.subscribe(() => {
    notified += 1;
  });
  const start = performance.now();
  for (const message of batch) store.dispatch({ type: "stream", message });
  const elapsed = performance.now() - start;
  if (notified !== EVENTS) throw new Error(`expected ${EVENTS} notifications, got ${notified}`);
  rates.push(EVENTS / (elapsed / 1000));
}
rates.sort((a, b) => a - b);
const median = rates[Math.floor(rates.length / 2)];
console.log(`store: ${EVENTS} stream events, ${ROUNDS} rounds: median ${Math.round(median)} events/s (min ${Math.round(rates[0])}, max ${Math.round(rates.at(-1)!)})`);
