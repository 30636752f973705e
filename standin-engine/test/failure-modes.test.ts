import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { engineEnv, freshHome, http, runEngine, startStandin, test } from "./helpers.js";

// The desktop's start script sends stderr to app-daemon.log; these run the engine as that script does, and directly.
function viaStartScript(home: string, extra: Record<string, string>) {
  const script = `mkdir -p "$HOME/.vostrel"\nexec vostrel daemon --tcp --idle-exit </dev/null >/dev/null 2>"$HOME/.vostrel/app-daemon.log"\n`;
  const env = engineEnv(home, extra);
  env.PATH = `${join(process.cwd(), "bin")}:${env.PATH}`;
  return import("node:child_process").then(({ spawnSync }) => spawnSync("sh", ["-c", script], { env, encoding: "utf8" }));
}

test("an engine without the daemon command fails like an argument parser", async () => {
  const home = freshHome();
  const run = await runEngine(["daemon", "--tcp", "--idle-exit"], engineEnv(home, { VOSTREL_STANDIN_MODE: "no-daemon" }));
  assert.equal(run.code, 2);
  assert.ok(run.stderr.includes("No such command 'daemon'"));
  assert.equal(readFileSync(join(home, ".vostrel", "app-daemon.log"), "utf8"), run.stderr);
  assert.ok(!existsSync(join(home, ".vostrel", "daemon.json")));
  assert.equal((await runEngine(["--version"], engineEnv(home, { VOSTREL_STANDIN_MODE: "no-daemon" }))).code, 0);
});

test("under the start script the log holds the failure once", async () => {
  const cases: Array<[string, Record<string, string>, number, string]> = [
    ["no-daemon", { VOSTREL_STANDIN_MODE: "no-daemon" }, 2, "No such command 'daemon'"],
    ["crash", { VOSTREL_STANDIN_MODE: "crash", VOSTREL_STANDIN_CRASH_TEXT: "boom: the store is locked", VOSTREL_STANDIN_CRASH_CODE: "3" }, 3, "boom: the store is locked"],
  ];
  for (const [name, extra, code, text] of cases) {
    const home = freshHome();
    const run = await viaStartScript(home, extra);
    assert.equal(run.status, code, name);
    const log = readFileSync(join(home, ".vostrel", "app-daemon.log"), "utf8");
    assert.equal(log.split(text).length - 1, 1, name);
  }
});

test("a crashing engine writes a traceback to stderr and the log and exits non-zero", async () => {
  const home = freshHome();
  const run = await runEngine(["daemon", "--tcp", "--idle-exit"], engineEnv(home, { VOSTREL_STANDIN_MODE: "crash" }));
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^Traceback \(most recent call last\):/);
  assert.ok(readFileSync(join(home, ".vostrel", "app-daemon.log"), "utf8").includes("StoreError"));
  assert.ok(!existsSync(join(home, ".vostrel", "daemon.json")));
});

test("a long crash text reaches the log whole", async () => {
  const home = freshHome();
  const text = "e".repeat(799) + "!";
  await runEngine(["daemon", "--tcp"], engineEnv(home, { VOSTREL_STANDIN_MODE: "crash", VOSTREL_STANDIN_CRASH_TEXT: text }));
  assert.equal(readFileSync(join(home, ".vostrel", "app-daemon.log"), "utf8"), text + "\n");
});

test("a daemon without --tcp leaves a socket-only daemon.json", async () => {
  const home = freshHome();
  const run = await runEngine(["daemon", "--tcp", "--idle-exit"], engineEnv(home, { VOSTREL_STANDIN_MODE: "no-tcp" }));
  assert.equal(run.code, 1);
  const record = JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8"));
  assert.equal(record.port, undefined);
  assert.equal(typeof record.socket, "string");
  assert.ok(record.token.length > 0);
});

test("no-info serves requests but never writes daemon.json", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_MODE: "no-info" });
  t.after(() => standin.stop());
  assert.ok(!existsSync(join(standin.home, ".vostrel", "daemon.json")));
  assert.equal((await http(standin.port, "GET", "/v1/meta")).status, 401);
});

test("a delayed start writes daemon.json when announced, with the token then current", async (t) => {
  const slow = await startStandin({ VOSTREL_STANDIN_START_DELAY_MS: "600000" });
  t.after(() => slow.stop());
  const path = join(slow.home, ".vostrel", "daemon.json");
  assert.ok(!existsSync(path));
  await slow.control.rotateToken();
  assert.ok(!existsSync(path), "a rotation must not write the file early");
  assert.equal(await slow.control.announce(), true);
  assert.equal(await slow.control.announce(), false);
  const record = JSON.parse(readFileSync(path, "utf8"));
  assert.equal(record.port, (await slow.control.info()).port);
  assert.equal((await http(record.port, "GET", "/v1/meta", { token: record.token })).status, 200);
});

test("unknown commands and options are refused", async () => {
  const home = freshHome();
  const command = await runEngine(["frobnicate"], engineEnv(home));
  assert.equal(command.code, 2);
  assert.ok(command.stderr.includes("No such command 'frobnicate'"));
  assert.ok(!existsSync(join(home, ".vostrel", "app-daemon.log")));
  const option = await runEngine(["daemon", "--unix"], engineEnv(home));
  assert.equal(option.code, 2);
  const mode = await runEngine(["--version"], engineEnv(home, { VOSTREL_STANDIN_MODE: "sideways" }));
  assert.equal(mode.code, 2);
});

test("`vostrel daemon stop` ends the running daemon", async () => {
  const standin = await startStandin();
  const run = await runEngine(["daemon", "stop"], engineEnv(standin.home));
  assert.equal(run.code, 0);
  assert.equal(await standin.exited, 0);
  assert.ok(!existsSync(join(standin.home, ".vostrel", "daemon.json")));
});
