import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeDaemon } from "../testing/fakeDaemon";
import { apiCompat, checkEngine, parseEngineTooOld, waitForEngine } from "./engineStatus";

describe("apiCompat", () => {
  it.each([
    ["1.0", "ok"],
    ["1.7", "ok"],
    [" 1.12 ", "ok"],
    ["2.0", "app-too-old"],
    ["3.4", "app-too-old"],
    ["0.9", "engine-too-old"],
    ["1", "engine-too-old"],
    ["", "engine-too-old"],
    ["v1.2", "engine-too-old"],
    ["1.2.3", "engine-too-old"],
    [undefined, "engine-too-old"],
  ])("%j is %s", (version, compat) => {
    expect(apiCompat(version)).toBe(compat);
  });
});

describe("checkEngine", () => {
  const meta = { api_version: "1.3", engine_version: "0.8.1", pid: 4, db_path: "/db", tmux: true, airgap: false };
  it.each([
    ["ok", { body: meta }, { state: "ok", meta }],
    ["newer engine", { body: { ...meta, api_version: "2.0" } }, { state: "update-app" }],
    ["older engine", { body: { ...meta, api_version: "0.9" } }, { state: "upgrade-engine" }],
    ["agent caller", { status: 403, body: { error: { code: "agent_caller", message: "started from an agent" } } }, { state: "refused", message: "started from an agent" }],
    ["other failure", { status: 500, body: { error: { code: "boom", message: "broken" } } }, { state: "unreachable", message: "broken" }],
  ])("%s", async (_name, answer, status) => {
    const { client } = fakeDaemon({ "GET /v1/meta": answer });
    expect(await checkEngine(client)).toMatchObject(status);
  });
});

describe("waitForEngine", () => {
  afterEach(() => vi.useRealTimers());

  it("retries every 250 ms while the engine is starting, then answers", async () => {
    vi.useFakeTimers();
    const call = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce("engine starting: waiting for the daemon")
      .mockRejectedValueOnce(new Error("engine starting: still"))
      .mockResolvedValueOnce("up");
    const result = waitForEngine(call);
    await vi.advanceTimersByTimeAsync(249);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(call).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(250);
    await expect(result).resolves.toBe("up");
  });

  it("fails at once on another text, or when told to stop", async () => {
    await expect(waitForEngine(() => Promise.reject("wsl is not installed"))).rejects.toBe("wsl is not installed");
    await expect(waitForEngine(() => Promise.reject("engine starting: x"), () => false)).rejects.toBe("engine starting: x");
  });
});

describe("parseEngineTooOld", () => {
  it.each([
    ["engine too old: vostrel 0.3.1 has no daemon command", "0.3.1"],
    ["engine too old: the installed vostrel has no daemon command", "(version unknown)"],
    ["engine too old: vostrel 0.3.1", "(version unknown)"],
  ])("%s", (text, version) => {
    expect(parseEngineTooOld(text)).toMatchObject({ state: "upgrade-engine", meta: { engine_version: version, api_version: "" } });
  });

  it("answers null for other texts", () => {
    expect(parseEngineTooOld("engine starting: x")).toBeNull();
  });
});
