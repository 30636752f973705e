import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Terminals } from "../src/terminals.js";
import { loadScenario } from "../src/world.js";
import { eventually, freshHome, http, startStandin, type Standin, test } from "./helpers.js";

const hasTmux = spawnSync("tmux", ["-V"]).status === 0;
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";

// Without tmux these tests skip, except where every test must run: there they fail.
function needsTmux(t: { skip(message: string): void }): boolean {
  if (hasTmux) return true;
  assert.ok(!everyTestMustRun, "tmux is not installed, and every test must run");
  t.skip("tmux is not installed");
  return false;
}
const OVER = new Set(["paused", "done", "failed", "exited"]);

const tmux = (server: string, ...args: string[]) => spawnSync("tmux", ["-L", server, ...args], { encoding: "utf8" });
const serverUp = (server: string) => tmux(server, "list-sessions").status === 0;
const screen = (server: string, target: string) => tmux(server, "capture-pane", "-p", "-t", target).stdout;

async function agentsOf(standin: Standin, repo?: string): Promise<any[]> {
  const path = repo ? `/v1/snapshot?repo=${encodeURIComponent(repo)}` : "/v1/snapshot";
  const workspaces = (await http(standin.port, "GET", path, { token: standin.token })).json as any[];
  return workspaces.flatMap((w) => w.agents ?? []);
}

test("each running demo agent names a real window on the stand-in's tmux server, and only those do", async (t) => {
  if (!needsTmux(t)) return;
  const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "1" });
  t.after(() => standin.stop());
  const server = `vostrel-standin-${standin.child.pid}`;
  const { alive } = loadScenario("default") as any;
  const agents = await agentsOf(standin);
  const live = agents.filter((a) => !OVER.has(a.status) && !a.locked && alive[a.id] !== false);
  assert.ok(agents.some((a) => !OVER.has(a.status) && alive[a.id] === false), "the scenario has a gone agent to leave out");
  assert.ok(live.some((a) => a.id === "sup-atlas-login"), "the first session's supervisor runs");
  for (const agent of agents) {
    if (live.includes(agent)) {
      assert.match(agent.window ?? "", /^[A-Za-z0-9_-]+:[A-Za-z0-9_-]+$/, `${agent.id} names its window`);
      assert.equal(agent.tmux_server, server, agent.id);
    } else {
      assert.equal(agent.window, undefined, `${agent.id} (${agent.status}${agent.locked ? ", locked" : ""}) names none`);
    }
  }
  // The server holds exactly the windows the records name, each named by its agent.
  const listed = tmux(server, "list-windows", "-a", "-F", "#{session_name}:#{window_name}").stdout.trim().split("\n").sort();
  assert.deepEqual(listed, live.map((a) => a.window).sort());
  for (const agent of live) assert.equal(agent.window.split(":")[1], agent.id);
});

test("a session started in the demo gets its own live window", async (t) => {
  if (!needsTmux(t)) return;
  const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "1" });
  t.after(() => standin.stop());
  const started = await http(standin.port, "POST", "/v1/sessions", {
    token: standin.token,
    body: { repo: "/home/dev/src/atlas", prompt: "Tidy the changelog", choice: "new" },
  });
  assert.equal(started.status, 200, started.text);
  const id = (started.json as { id: string }).id;
  const agent = (await agentsOf(standin)).find((a) => a.id === id);
  assert.match(agent?.window ?? "", /:/, "the new session's agent names its window");
  await eventually("its transcript", async () => (screen(agent.tmux_server, agent.window).includes("Tidy the changelog") ? true : undefined));
});

test("an agent's window shows a transcript of its task and answers what is typed", async (t) => {
  if (!needsTmux(t)) return;
  const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "1" });
  t.after(() => standin.stop());
  const agent = (await agentsOf(standin)).find((a) => a.id === "sup-atlas-login");
  const server = agent.tmux_server;
  await eventually("the transcript", async () => (screen(server, agent.window).includes("Type a message") ? true : undefined));
  const shown = screen(server, agent.window);
  assert.match(shown, /Claude Code · supervisor · sup-atlas-login/);
  assert.match(shown, /Users can sign in with email and a magic link/, "the session's goal");
  assert.equal(tmux(server, "send-keys", "-t", agent.window, "-l", "ship it; then rest").status, 0);
  tmux(server, "send-keys", "-t", agent.window, "Enter");
  await eventually("the answer", async () => (screen(server, agent.window).includes("heard: ship it; then rest") ? true : undefined));
});

test("every agent's window shows its own session's goal, however far down the session it works", async (t) => {
  if (!needsTmux(t)) return;
  const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "1" });
  t.after(() => standin.stop());
  const agents = await agentsOf(standin);
  const cases = [
    { id: "wrk-atlas-form", goal: "Users can sign in with email and a magic link" },
    { id: "sub-atlas-form-tests", goal: "Users can sign in with email and a magic link" }, // a worker's helper
    { id: "wrk-harbor-cli", goal: "Every command has a one-line help" },
    { id: "int-lumen-shell", goal: "Cache compiled shaders between runs" }, // its supervisor is gone
  ];
  for (const { id, goal } of cases) {
    const agent = agents.find((a) => a.id === id);
    assert.ok(agent?.window, `${id} has a window`);
    await eventually(`${id}'s transcript`, async () => (screen(agent.tmux_server, agent.window).includes("Type a message") ? true : undefined));
    assert.ok(screen(agent.tmux_server, agent.window).includes(`> ${goal}`), `${id} shows ${goal}`);
  }
});

test("workspace ids and task texts that tmux would misread still give working windows", async (t) => {
  if (!needsTmux(t)) return;
  // ":" and "." split a tmux target; an argument ending in ";" ends a tmux command.
  const scenario = join(freshHome(), "odd.json");
  writeFileSync(
    scenario,
    JSON.stringify({
      repos: [{ repo_root: "/home/dev/src/odd", name: "odd" }],
      sessions: [{ id: "sup-odd", repo: "/home/dev/src/odd", name: "Odd", goal: "Fix the build;", status: "processing", workspace_id: "odd/v1.2:rc" }],
      workspaces: [
        {
          id: "odd/v1.2:rc",
          path: "/home/dev/src/odd/.vostrel/worktrees/v1.2",
          agents: [
            { id: "sup-odd", parent_id: null, provider: "claude", mode: "supervisor", status: "processing" },
            { id: "wrk-odd", parent_id: "sup-odd", provider: "codex", mode: "worker", status: "idle" },
            { id: "wrk-named", parent_id: "sup-odd", provider: "codex", mode: "worker", status: "idle", window: null },
          ],
        },
      ],
      alive: { "sup-odd": true, "wrk-odd": true },
    }),
  );
  const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "1", VOSTREL_STANDIN_SCENARIO: scenario });
  t.after(() => standin.stop());
  const agents = await agentsOf(standin);
  const byId = Object.fromEntries(agents.map((a) => [a.id, a]));
  assert.equal(byId["wrk-named"].window, null, "a window the scenario names (none here) is kept");
  for (const id of ["sup-odd", "wrk-odd"]) {
    const { window, tmux_server: server } = byId[id];
    const named = tmux(server, "display-message", "-p", "-t", window, "#{window_name}");
    assert.equal(named.stdout.trim(), id, `${window} resolves to ${id}'s window`);
  }
  const sup = byId["sup-odd"];
  await eventually("the transcript", async () => (screen(sup.tmux_server, sup.window).includes("Fix the build") ? true : undefined));
});

test("the agents' windows go away with the stand-in, however it ends", async (t) => {
  if (!needsTmux(t)) return;
  for (const signal of ["SIGTERM", "SIGKILL"] as const) {
    await t.test(signal, async () => {
      const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "1" });
      const server = `vostrel-standin-${standin.child.pid}`;
      assert.ok(serverUp(server));
      standin.child.kill(signal);
      await standin.exited;
      await eventually(`the server to end after ${signal}`, async () => (serverUp(server) ? undefined : true));
    });
  }
});

test("with tmux off for shells the agents name no window and no server starts", async (t) => {
  if (!needsTmux(t)) return;
  const standin = await startStandin({ VOSTREL_STANDIN_TMUX: "0" });
  t.after(() => standin.stop());
  const agents = await agentsOf(standin);
  assert.ok(agents.length > 0 && agents.every((a) => a.window === undefined && a.tmux_server === undefined));
  assert.equal(serverUp(`vostrel-standin-${standin.child.pid}`), false);
});

test("a server left by an earlier process with the same pid gives way to the new one", (t) => {
  if (!needsTmux(t)) return;
  const server = `vostrel-standin-${process.pid}`;
  assert.equal(tmux(server, "new-session", "-d", "-s", "standin-shell-1").status, 0);
  t.after(() => tmux(server, "kill-server"));
  const terminals = new Terminals(true);
  const shell = terminals.open("shell", process.cwd(), undefined);
  assert.ok(serverUp(server));
  assert.equal(tmux(server, "list-sessions", "-F", "#{session_name}").stdout.trim(), shell.target.split(":")[0]);
});
