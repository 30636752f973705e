import { describe, expect, it } from "vitest";
import { plainError } from "./plainError";

describe("plainError", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["the daemon is down", "the daemon is down."],
    ["already a sentence!", "already a sentence!"],
    ["spaced   out  , text ", "spaced out, text."],
    ["no engine (run `vostrel daemon`) here", "no engine here."],
    ["no engine (or start `vostrel up` first, then retry) here", "no engine here."],
    ["tmux is missing; run `brew install tmux`", "tmux is missing."],
    ["tmux is missing, or see `vostrel doctor`", "tmux is missing."],
    ["couldn't read `config.json`: bad key", "couldn't read: bad key."],
    ["install failed: uv tool install vostrel exited 1", "install failed."],
    ["install failed: uvx is odd", "install failed: uvx is odd."],
    ["failed: npm said no. Try again", "failed: npm said no. Try again."],
    ["failed: Claude is signed out", "failed: Claude is signed out."],
    ["step one: vostrel broke; two: more", "step one: vostrel broke; two: more."],
    ["first: sudo needed: apt too", "first."],
    ["engine starting: waiting for the daemon", "engine starting: waiting for the daemon."],
    ["odd ` unclosed", "odd ` unclosed."],
    ["trailing :;, ", "trailing."],
    ["please rerun `vostrel up`", "please rerun."],
  ])("%j becomes %j", (input, expected) => {
    expect(plainError(input)).toBe(expected);
  });
});
