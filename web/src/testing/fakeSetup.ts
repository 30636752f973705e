// A setup bridge whose answers a test controls.
import { vi } from "vitest";
import type { InstallHandlers, SetupBridge, SetupReport } from "../setup/setupBridge";

export interface FakeSetup {
  bridge: SetupBridge;
  /** Answers of daemon_connect in turn; the last one repeats. A string rejects with that text. */
  connects: (string | null)[];
  report: SetupReport | string;
  installAnswer: string | null;
  /** The handlers of each attach, in order. */
  attached: InstallHandlers[];
  closed: number;
}

export function fakeSetup(init: Partial<Pick<FakeSetup, "connects" | "report" | "installAnswer">> = {}): FakeSetup {
  const fake: FakeSetup = {
    connects: init.connects ?? [null],
    report: init.report ?? "the setup check: wsl.exe failed",
    installAnswer: init.installAnswer ?? null,
    attached: [],
    closed: 0,
    bridge: null as unknown as SetupBridge,
  };
  let calls = 0;
  fake.bridge = {
    connect: vi.fn(async () => {
      const answer = fake.connects[Math.min(calls++, fake.connects.length - 1)];
      if (answer !== null) throw answer;
      return { version: "0.9.0", pid: 42 };
    }),
    detect: vi.fn(async () => {
      if (typeof fake.report === "string") throw fake.report;
      return fake.report;
    }),
    install: vi.fn(async () => {
      if (fake.installAnswer !== null) throw fake.installAnswer;
      return null;
    }),
    attach: vi.fn((handlers: InstallHandlers) => {
      fake.attached.push(handlers);
      return { close: () => void (fake.closed += 1) };
    }),
  };
  return fake;
}

export function report(found: Record<string, string>, homebrew: string | null = null): SetupReport {
  const names = ["uv", "tmux", "vostrel", "claude", "codex", "agy"];
  return {
    os: "linux",
    tools: names.map((name, index) => ({ name, required: index < 4, path: found[name] ?? null, version: found[name] ? "1.0" : null })),
    homebrew,
    claude_signin: null,
  };
}

export const bytes = (text: string) => new TextEncoder().encode(text);
