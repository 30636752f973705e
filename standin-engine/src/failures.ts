import { appendFileSync, fstatSync, mkdirSync, statSync } from "node:fs";
import { dirname } from "node:path";
import { randomBytes } from "node:crypto";
import { daemonJsonPath, daemonLogPath, type Settings } from "./settings.js";
import { daemonRecordText, writeFileAtomic } from "./info-file.js";

// The text an engine without the `daemon` command prints: its argument parser's complaint.
export function noSuchCommandText(command: string): string {
  return [
    "Usage: vostrel [OPTIONS] COMMAND [ARGS]...",
    "Try 'vostrel --help' for help.",
    "",
    `Error: No such command '${command}'.`,
    "",
  ].join("\n");
}

export function crashText(settings: Settings): string {
  if (settings.crashText !== undefined) return settings.crashText.endsWith("\n") ? settings.crashText : settings.crashText + "\n";
  return [
    "Traceback (most recent call last):",
    '  File "/home/user/.local/share/uv/tools/vostrel/lib/python3.12/site-packages/vostrel/daemon/server.py", line 212, in serve',
    "    store = Store.open(db_path)",
    '  File "/home/user/.local/share/uv/tools/vostrel/lib/python3.12/site-packages/vostrel/store.py", line 64, in open',
    "    raise StoreError(f\"database is locked: {path}\")",
    `vostrel.store.StoreError: database is locked: ${settings.home}/vostrel.db`,
    "",
  ].join("\n");
}

function stderrIsFile(path: string): boolean {
  try {
    const err = fstatSync(2);
    const file = statSync(path);
    return err.dev === file.dev && err.ino === file.ino;
  } catch {
    return false;
  }
}

// The desktop's start script sends stderr to app-daemon.log; when started otherwise, leave the same trace there.
export function reportFailure(settings: Settings, text: string): void {
  process.stderr.write(text);
  const log = daemonLogPath(settings);
  if (stderrIsFile(log)) return;
  try {
    mkdirSync(dirname(log), { recursive: true });
    appendFileSync(log, text);
  } catch {
    // the log is a courtesy; stderr already carries the text
  }
}

// A daemon started without --tcp announces only a socket, which the desktop cannot reach.
export function writeSocketOnlyRecord(settings: Settings): void {
  writeFileAtomic(
    daemonJsonPath(settings),
    daemonRecordText(
      { socket: `${settings.home}/daemon.sock`, token: randomBytes(24).toString("hex"), pid: process.pid, version: settings.version },
      "object",
    ),
  );
}
