#!/usr/bin/env node
import { readFileSync } from "node:fs";
import { daemonJsonPath, readSettings, type Settings } from "./settings.js";
import { crashText, noSuchCommandText, reportFailure, writeSocketOnlyRecord } from "./failures.js";
import { Daemon } from "./daemon.js";

const USAGE = `Usage: vostrel [OPTIONS] COMMAND [ARGS]...

Options:
  --version  Show the version and exit.
  --help     Show this message and exit.

Commands:
  daemon  Run the local API daemon (--tcp, --idle-exit), or stop it (stop).
`;

function stopRunning(settings: Settings): number {
  let pid: number | undefined;
  try {
    const record: unknown = JSON.parse(readFileSync(daemonJsonPath(settings), "utf8"));
    pid = Array.isArray(record) ? record[4] : (record as { pid?: number }).pid;
  } catch {
    pid = undefined;
  }
  if (typeof pid !== "number") {
    process.stdout.write("no vostrel daemon is running\n");
    return 0;
  }
  try {
    process.kill(pid, "SIGTERM");
    process.stdout.write(`stopped the vostrel daemon (pid ${pid})\n`);
  } catch {
    process.stdout.write(`no vostrel daemon is running (pid ${pid} is gone)\n`);
  }
  return 0;
}

async function runDaemon(settings: Settings, args: string[]): Promise<number | undefined> {
  const unknown = args.find((a) => a !== "--tcp" && a !== "--idle-exit");
  if (unknown) {
    process.stderr.write(`Usage: vostrel daemon [OPTIONS]\nTry 'vostrel daemon --help' for help.\n\nError: No such option: ${unknown}\n`);
    return 2;
  }
  if (settings.mode === "crash") {
    reportFailure(settings, crashText(settings));
    return settings.crashCode;
  }
  if (settings.mode === "no-tcp") {
    writeSocketOnlyRecord(settings);
    reportFailure(settings, `Error: a vostrel daemon already runs on ${settings.home}/daemon.sock without --tcp\n`);
    return 1;
  }
  const daemon = new Daemon(settings, { idleExit: args.includes("--idle-exit"), writeInfo: settings.mode !== "no-info" });
  await daemon.start();
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"] as const) process.on(signal, () => void daemon.stop(signal));
  process.stdout.write(`vostrel daemon listening on 127.0.0.1:${daemon.port} (control on 127.0.0.1:${daemon.controlPort})\n`);
  return undefined;
}

async function main(argv: string[]): Promise<number | undefined> {
  let settings: Settings;
  try {
    settings = readSettings();
  } catch (error) {
    process.stderr.write(`vostrel: ${error instanceof Error ? error.message : String(error)}\n`);
    return 2;
  }
  const [command, ...rest] = argv;
  if (command === "--version" || command === "-V") {
    process.stdout.write(`vostrel ${settings.version}\n`);
    return 0;
  }
  if (command === undefined || command === "--help") {
    process.stdout.write(USAGE);
    return 0;
  }
  if (command !== "daemon") {
    process.stderr.write(noSuchCommandText(command));
    return 2;
  }
  if (settings.mode === "no-daemon") {
    reportFailure(settings, noSuchCommandText(command));
    return 2;
  }
  if (rest[0] === "stop") return stopRunning(settings);
  return runDaemon(settings, rest);
}

main(process.argv.slice(2)).then(
  (code) => {
    if (code !== undefined) process.exitCode = code;
  },
  (error: unknown) => {
    process.stderr.write(`vostrel: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`);
    process.exitCode = 1;
  },
);
