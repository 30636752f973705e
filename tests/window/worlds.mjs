// The worlds the window tests start the real app in: a private HOME with the stand-in engine, either its
// demo world (the default scenario, started by the app as its engine) or a new user's first run.
import { execFileSync } from "node:child_process";
import { chmodSync, closeSync, constants, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";

export const standin = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "standin-engine");
export const standinBin = join(standin, "bin");
export const hasStandin = existsSync(join(standin, "dist", "cli.js"));

/** The pid in the engine record the stand-in wrote under `home`, if it has written one. */
export function daemonPid(home) {
  try {
    return JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8")).pid;
  } catch {
    return undefined;
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Ends the stand-in daemon whose record is under `home`, if it wrote one, and waits (5 s at most) for it to go. */
export async function stopDaemon(home) {
  const pid = daemonPid(home);
  if (!pid) return;
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    return; // gone with the app already
  }
  for (let tries = 0; tries < 200 && alive(pid); tries++) await delay(25);
}

/** Waits, within a bound, for `done` to hold (a file written by a detached child, say). */
export async function waitUntil(done, what, boundMs = 10_000) {
  const deadline = Date.now() + boundMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`timed out after ${boundMs} ms waiting for ${what}`);
    await delay(50);
  }
}

/** A private HOME for the demo world; `extra` adds to or overrides its environment. */
export function demoWorld(prefix, extra = {}) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      VOSTREL_HOME: join(home, "vostrel"),
      PATH: `${standinBin}:${process.env.PATH}`,
      VOSTREL_STANDIN_SCENARIO: "default",
      ...extra,
    },
  };
}

// A private HOME and a folder of stand-in tools first on PATH. There is no `vostrel` and no `uv`; `curl`
// serves uv's installer from the stand-in and first waits on the pipe "hold" until the test lets it go, so
// the running install can be seen; `xdg-open` records the addresses the app opens.
export function firstRunWorld(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const tools = join(home, "tools");
  mkdirSync(tools);
  const opened = join(tools, "opened.log");
  const hold = join(tools, "hold");
  execFileSync("mkfifo", [hold]);
  // Held open for reading and writing, the pipe never blocks the test: curl's read waits for the line, and
  // closing it at the end lets a curl still waiting go on.
  const holdFd = openSync(hold, constants.O_RDWR | constants.O_NONBLOCK);
  const script = (name, text) => {
    writeFileSync(join(tools, name), text);
    chmodSync(join(tools, name), 0o755);
  };
  script("xdg-open", `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  script("curl", `#!/bin/sh\n[ -p '${hold}' ] && read go < '${hold}'\nexec '${join(standin, "stubs", "curl")}' "$@"\n`);
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      PATH: `${tools}:/usr/bin:/bin`,
      SHELL: "/bin/sh",
      VOSTREL_STANDIN_SCENARIO: "firstrun",
      VOSTREL_STANDIN_TMUX: "1",
    },
    opened: () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []),
    release: () => writeSync(holdFd, "go\n"),
    close: () => closeSync(holdFd),
    daemonPid: () => daemonPid(home),
  };
}
