import { describe, expect, it } from "vitest";
import { DaemonClient, DaemonError, encodeQuery, normalizePreflight } from "./daemonClient";

interface Sent {
  url: string;
  method: string;
  body: string | null;
  headers: Record<string, string>;
}

function recordingClient(status = 200, answer: string | null = "{}", baseUrl = "http://daemon.invalid/") {
  const sent: Sent[] = [];
  const client = new DaemonClient({
    baseUrl,
    token: "tok",
    fetch: async (input, init) => {
      sent.push({
        url: input,
        method: init?.method ?? "GET",
        body: (init?.body as string | undefined) ?? null,
        headers: Object.fromEntries(new Headers(init?.headers).entries()),
      });
      return new Response(answer, { status });
    },
  });
  return { client, sent };
}

const base = "http://daemon.invalid/v1";

describe("routes", () => {
  type Case = [string, (c: DaemonClient) => Promise<unknown>, string, string, unknown];
  const cases: Case[] = [
    ["meta", (c) => c.meta(), "GET", "/meta", null],
    ["sessions with repo", (c) => c.sessions("/home/u/my repo"), "GET", "/sessions?repo=%2Fhome%2Fu%2Fmy+repo", null],
    ["sessions without repo", (c) => c.sessions(), "GET", "/sessions", null],
    ["sessions with empty repo", (c) => c.sessions(""), "GET", "/sessions", null],
    ["cost keeps 0", (c) => c.cost("r", 0), "GET", "/cost?repo=r&days=0", null],
    ["query specials", (c) => c.kbSearch("r", "a*b-c.d_e~f'g!"), "GET", "/kb/search?repo=r&q=a*b-c.d_e%7Ef%27g%21", null],
    ["path segment encoded", (c) => c.agent("ws/1 a"), "GET", "/agents/ws%2F1%20a", null],
    ["inbox action both encoded", (c) => c.inboxAction("i/1", "a b"), "POST", "/inbox/i%2F1/a%20b", {}],
    ["post without body sends {}", (c) => c.post("/x"), "POST", "/x", {}],
    ["put without body sends none", (c) => c.put("/x"), "PUT", "/x", null],
    ["delete with empty object", (c) => c.closeTerminal("t1"), "DELETE", "/terminals/t1", {}],
    ["terminal input submit", (c) => c.terminalInput("t", "hi"), "POST", "/terminals/t/input", { text: "hi" }],
    ["terminal input no submit", (c) => c.terminalInput("t", "hi", false), "POST", "/terminals/t/input", { text: "hi", submit: false }],
    ["login without restart", (c) => c.providerLogin("claude", undefined, false, { repo: "r" }), "POST", "/providers/claude/login", { repo: "r" }],
    ["login with method and restart", (c) => c.providerLogin("codex", "device", true), "POST", "/providers/codex/login", { method: "device", restart: true }],
    ["kb add empty repo", (c) => c.addKbSource("", "/p"), "POST", "/kb/sources?repo=", { path: "/p" }],
    ["kb add private", (c) => c.addKbSource("/r", "/p", true), "POST", "/kb/sources?repo=%2Fr", { path: "/p", private: true }],
    ["kb remove", (c) => c.removeKbSource(undefined, "s 1"), "DELETE", "/kb/sources/s%201?repo=", {}],
    ["kb sync", (c) => c.syncKbSource("a b", "s"), "POST", "/kb/sources/s/sync?repo=a%20b", {}],
    ["report with days", (c) => c.permissionReport(7), "GET", "/permissions/report?days=7", null],
    ["report without days", (c) => c.permissionReport(0), "GET", "/permissions/report", null],
    ["routing learned false", (c) => c.routing("r", { scope: "user", learned: false }), "GET", "/routing?repo=r&scope=user&learned=0", null],
    ["routing learned default", (c) => c.routing("r"), "GET", "/routing?repo=r", null],
    ["allow-all plan forever", (c) => c.permissionAllowAllPlan("r", true), "GET", "/permissions/asks/plan?repo=r&forever=1", null],
    ["account login restart", (c) => c.accountLogin(true, true), "POST", "/account/login", { device: true, restart: true }],
    ["account login", (c) => c.accountLogin(), "POST", "/account/login", { device: false }],
    ["start session drops absent", (c) => c.startSession({ repo: "r", name: undefined, autopilot: false }), "POST", "/sessions", { repo: "r", autopilot: false }],
    ["put key with repo", (c) => c.putKey("OPENAI_API_KEY", "v", "r"), "PUT", "/keys/OPENAI_API_KEY", { value: "v", repo: "r" }],
    ["set key without repo", (c) => c.setKey("K"), "POST", "/keys/K/set", {}],
    ["upgrade engine", (c) => c.upgradeEngine(), "POST", "/engine/upgrade", {}],
    ["clone", (c) => c.cloneRepo("u", "/d"), "POST", "/repos/clone", { url: "u", parent_dir: "/d" }],
    ["preflight get", (c) => c.preflight("claude", "r"), "GET", "/providers/claude/preflight?repo=r", null],
    ["preflight post with profile", (c) => c.preflight("claude", "r", { repo: "r", profile: "p" }), "POST", "/providers/claude/preflight", { repo: "r", profile: "p" }],
    ["settle without action", (c) => c.settlePreflight("claude", "i 1", null), "POST", "/providers/claude/preflight/i%201", { accept: true }],
  ];

  it.each(cases)("%s", async (_name, call, method, path, body) => {
    const { client, sent } = recordingClient();
    await call(client);
    expect(sent[0].method).toBe(method);
    expect(sent[0].url).toBe(base + path);
    expect(sent[0].body === null ? null : JSON.parse(sent[0].body)).toEqual(body);
    expect(sent[0].headers.authorization).toBe("Bearer tok");
    expect(sent[0].headers.accept).toBe("application/json");
    expect(sent[0].headers["content-type"]).toBe(method === "GET" ? undefined : "application/json");
  });

  it("settles an action relative to /v1 and then re-runs the preflight", async () => {
    const { client, sent } = recordingClient(200, "[]");
    const result = await client.settlePreflight(
      "codex",
      "k",
      { name: "set_key", method: "PUT", path: "/v1/keys/OPENAI_API_KEY", body: { value: "x" } },
      "r",
    );
    expect(sent.map((s) => [s.method, s.url, s.body])).toEqual([
      ["PUT", `${base}/keys/OPENAI_API_KEY`, '{"value":"x","accept":true}'],
      ["GET", `${base}/providers/codex/preflight?repo=r`, null],
    ]);
    expect(result).toEqual({ provider: "codex", ok: true, items: [] });
  });

  it.each([
    ["http://h:8/", "ws://h:8/v1/events?since=0"],
    ["https://h", "wss://h/v1/events?since=0&repo=%2Fr"],
  ])("eventsUrl of %s", (baseUrl, expected) => {
    const { client } = recordingClient(200, "{}", baseUrl);
    expect(client.eventsUrl(0, baseUrl.startsWith("https") ? "/r" : undefined)).toBe(expected);
  });

  it("form-encodes queries in object order", () => {
    expect(encodeQuery({ b: "x y", a: false, c: null, d: "", e: "é" })).toBe("b=x+y&a=false&e=%C3%A9");
  });
});

describe("answers", () => {
  async function failure(status: number, body: string | null, statusText = ""): Promise<DaemonError> {
    const client = new DaemonClient({
      baseUrl: "http://d",
      token: "",
      fetch: async () => new Response(body, { status, statusText }),
    });
    try {
      await client.meta();
    } catch (error) {
      return error as DaemonError;
    }
    throw new Error("request did not fail");
  }

  it("answers the JSON value, or nothing for an empty or unreadable body", async () => {
    for (const [body, value] of [["{}", {}], ['{"a":1}', { a: 1 }], [null, undefined], ["not json", undefined]] as const) {
      const client = new DaemonClient({ baseUrl: "http://d", token: "", fetch: async () => new Response(body) });
      expect(await client.meta()).toEqual(value);
    }
  });

  it.each([
    ["error code", 400, '{"error":{"code":"agent_caller","message":"no"}}', "", { code: "agent_caller", message: "no", status: 400 }],
    ["no body", 500, null, "", { code: "http", message: "", status: 500 }],
    ["no code, status text", 503, "{}", "Busy", { code: "http", message: "Busy", status: 503 }],
    ["reasons", 409, '{"error":{"code":"not_ready","message":"m"},"reasons":["a","b"]}', "", { code: "not_ready", reasons: ["a", "b"] }],
    ["conflict wins over preflight", 409, '{"conflict":{"message":"taken"},"preflight":[]}', "", { code: "conflict", message: "taken", conflict: { message: "taken" } }],
    ["preflight without message", 412, '{"preflight":[{"provider":"codex","title":"t"}]}', "", { code: "preflight", message: "codex needs setting up first" }],
    ["empty preflight", 412, '{"preflight":[]}', "", { code: "preflight", message: " needs setting up first" }],
    ["preflight with message", 412, '{"preflight":[],"error":{"message":"set up"}}', "", { code: "preflight", message: "set up" }],
  ])("%s", async (_name, status, body, statusText, expected) => {
    const error = await failure(status, body, statusText);
    expect(error).toBeInstanceOf(DaemonError);
    expect(error.name).toBe("DaemonError");
    expect(error).toMatchObject(expected);
  });

  it("turns a failed fetch into an unreachable error", async () => {
    const client = new DaemonClient({
      baseUrl: "http://d",
      token: "",
      fetch: () => Promise.reject("the vostrel daemon is unreachable: refused"),
    });
    await expect(client.meta()).rejects.toMatchObject({
      code: "unreachable",
      status: 0,
      message: "the vostrel daemon is unreachable: refused",
    });
  });
});

describe("normalizePreflight", () => {
  it.each([
    ["key item", { kind: "key", action: { name: "set_key", path: "/v1/keys/OPENAI_API_KEY" } }, "OPENAI_API_KEY"],
    ["lower-case name", { kind: "key", action: { name: "set_key", path: "/v1/keys/openai" } }, undefined],
    ["other kind", { kind: "login", action: { name: "set_key", path: "/v1/keys/K" } }, undefined],
    ["longer path", { kind: "key", action: { name: "set_key", path: "/v1/keys/K/set" } }, undefined],
  ])("%s", (_name, item, keyName) => {
    const result = normalizePreflight([{ ...item, title: "T", provider: "p" }]) as { items: Record<string, unknown>[] };
    expect(result.items[0]).toMatchObject({ label: "T", done: false, title: "T" });
    expect(result.items[0].key_name).toBe(keyName);
  });

  it("leaves a non-list unchanged", () => {
    const value = { items: [] };
    expect(normalizePreflight(value)).toBe(value);
  });
});
