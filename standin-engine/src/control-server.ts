import { createServer, type Server } from "node:http";
import { isObject, type Json, type JsonObject } from "./json.js";
import { HttpError, Reply, Router, notFound } from "./router.js";
import { parseFault } from "./faults.js";
import { parseJsonBody, readBody, replyOf, send } from "./http-front.js";
import type { EventStreams } from "./event-stream.js";
import type { Faults } from "./faults.js";
import type { Idle } from "./idle.js";
import type { Jobs } from "./jobs.js";
import type { RequestLog } from "./request-log.js";
import type { Settings } from "./settings.js";
import type { Terminals } from "./terminals.js";
import type { World } from "./world.js";

/** What the control listener works on: the daemon, seen through the parts tests may steer. */
export interface ControlledDaemon {
  readonly port: number;
  readonly controlPort: number;
  readonly settings: Settings;
  readonly world: World;
  readonly streams: EventStreams;
  readonly terminals: Terminals;
  readonly faults: Faults;
  readonly log: RequestLog;
  readonly jobs: Jobs;
  readonly idle: Idle;
  announce(): boolean;
  rotateToken(): void;
  releaseHung(): number;
  stop(why: string): Promise<void>;
}

const objectBody = (value: Json | undefined): JsonObject => {
  if (value === undefined) return {};
  if (!isObject(value)) throw new HttpError(400, "bad_request", "the body must be a JSON object");
  return value;
};

const optionalString = (value: Json | undefined) => (typeof value === "string" ? value : null);

// Test-only listener on loopback: faults, pushes, token rotation and the request log.
export function controlRouter(daemon: ControlledDaemon): Router {
  const { world } = daemon;
  const router = new Router();

  router.add("GET", "/info", () => ({
    pid: process.pid,
    port: daemon.port,
    control_port: daemon.controlPort,
    version: daemon.settings.version,
    scenario: daemon.settings.scenario,
    mode: daemon.settings.mode,
    streams: daemon.streams.openCount,
    last_event_id: world.lastEventId,
    tmux_server: daemon.terminals.server ?? null,
  }));

  router.add("GET", "/log", (request) => ({ requests: daemon.log.since(Number(request.query.get("since") ?? 0)) as unknown as Json }));
  router.add("DELETE", "/log", () => {
    daemon.log.clear();
    return {};
  });

  router.add("GET", "/faults", () => daemon.faults.list());
  router.add("POST", "/faults", (request) => {
    const faults = Array.isArray(request.body) ? request.body : [request.body];
    const parsed = faults.map((fault) => parseFault(fault ?? undefined));
    return { ids: parsed.map((fault) => daemon.faults.add(fault)) };
  });
  router.add("DELETE", "/faults", () => {
    daemon.faults.clear();
    return {};
  });
  router.add("POST", "/reset", () => {
    daemon.faults.clear();
    daemon.streams.refuse(null);
    return { released: daemon.releaseHung() };
  });

  router.add("POST", "/token/rotate", () => {
    daemon.rotateToken();
    return {};
  });

  router.add("POST", "/announce", () => ({ written: daemon.announce() }));

  router.add("GET", "/streams", () => ({ open: daemon.streams.openCount }));
  router.add("POST", "/streams/push", (request) => {
    const b = objectBody(request.body);
    if (typeof b.binary === "string") return { sent: daemon.streams.push(Buffer.from(b.binary, "base64")) };
    if (typeof b.text === "string") return { sent: daemon.streams.push(b.text) };
    if (b.message !== undefined) return { sent: daemon.streams.push(JSON.stringify(b.message)) };
    throw new HttpError(400, "bad_request", "push needs `message`, `text` or `binary`");
  });
  router.add("POST", "/streams/close", (request) => {
    const b = objectBody(request.body);
    const code = typeof b.code === "number" ? b.code : undefined;
    try {
      return { closed: daemon.streams.close(code, optionalString(b.reason) ?? undefined, b.drop === true) };
    } catch (error) {
      throw new HttpError(400, "bad_request", error instanceof Error ? error.message : String(error));
    }
  });
  router.add("POST", "/streams/refuse", (request) => {
    const b = objectBody(request.body);
    if (typeof b.status !== "number") throw new HttpError(400, "bad_request", "`status` is required");
    daemon.streams.refuse(b.status, typeof b.times === "number" ? b.times : undefined);
    return {};
  });
  router.add("DELETE", "/streams/refuse", () => {
    daemon.streams.refuse(null);
    return {};
  });

  router.add("POST", "/events", (request) => {
    const b = objectBody(request.body);
    if (typeof b.kind !== "string") throw new HttpError(400, "bad_request", "`kind` is required");
    // `count` emits a burst in one go, for benchmarks of the stream relay.
    const count = typeof b.count === "number" && b.count > 1 ? Math.floor(b.count) : 1;
    const about = { agent_id: optionalString(b.agent_id), workspace_id: optionalString(b.workspace_id) };
    let id = 0;
    const payload = isObject(b.payload) ? b.payload : {};
    for (let i = 0; i < count; i++) id = world.emit(b.kind, count > 1 ? { ...payload, seq: i } : payload, about).id;
    return { id };
  });

  router.add("PATCH", "/world", (request) => {
    const b = objectBody(request.body);
    const target = world as unknown as Record<string, Json>;
    const fields: Record<string, string> = {
      meta: "meta", debug: "debug", account: "account", usage: "usage", permissions: "permissions", preflight: "preflight",
      jobs: "jobs", fixtures: "fixtures", repos: "repos", sessions: "sessions", workspaces: "workspaces", inbox: "inbox",
      providers: "providers", config: "config", routing: "routing", decisions: "decisions", kb_sources: "kbSources", kb_hits: "kbHits", user_settings: "userSettings", start_conflicts: "startConflicts", hidden_agents: "hiddenAgents", permission_asks: "permissionAsks", org_status: "orgStatus", goals: "goals",
    };
    for (const [key, value] of Object.entries(b)) {
      const field = fields[key];
      if (!field) throw new HttpError(400, "bad_request", `unknown world field "${key}"`);
      const current = target[field];
      target[field] = isObject(current) && isObject(value) ? { ...current, ...value } : value;
    }
    return {};
  });
  router.add("POST", "/world/inbox", (request) => {
    const item = objectBody(request.body);
    world.inbox.push(item);
    const event = world.emit("inbox.added", { kind: item.kind ?? null }, {
      agent_id: optionalString(item.agent_id),
      workspace_id: optionalString(item.workspace_id),
    });
    return { id: event.id };
  });
  router.add("POST", "/world/agent-status", (request) => {
    const b = objectBody(request.body);
    const agent = optionalString(b.agent_id);
    const status = optionalString(b.status);
    if (!agent || !status) throw new HttpError(400, "bad_request", "`agent_id` and `status` are required");
    if (!world.setAgentStatus(agent, status)) throw notFound(`no agent ${agent}`);
    return { id: world.lastEventId };
  });
  router.add("POST", "/world/liveness", (request) => {
    const b = objectBody(request.body);
    const agents: Record<string, boolean> = {};
    if (isObject(b.agents)) for (const [id, v] of Object.entries(b.agents)) if (typeof v === "boolean") agents[id] = v;
    const gone = Array.isArray(b.gone) ? b.gone.filter((id): id is string => typeof id === "string") : undefined;
    if (gone) {
      Object.assign(world.alive, agents);
      for (const id of gone) delete world.alive[id];
      world.broadcast({ type: "liveness", agents, gone });
    } else {
      world.alive = agents;
      world.broadcast({ type: "liveness", agents });
    }
    return {};
  });

  router.add("GET", "/jobs", () => daemon.jobs.list());
  router.add("POST", "/jobs/:id/progress", (request) => {
    if (!daemon.jobs.progress(request.params.id, objectBody(request.body))) throw notFound(`no running job ${request.params.id}`);
    return {};
  });
  router.add("POST", "/jobs/:id/finish", (request) => {
    const b = objectBody(request.body);
    const done = daemon.jobs.finish(request.params.id, {
      ok: b.ok !== false,
      result: b.result,
      error: isObject(b.error) ? b.error : undefined,
    });
    if (!done) throw notFound(`no running job ${request.params.id}`);
    return {};
  });

  router.add("POST", "/exit", () => {
    setImmediate(() => void daemon.stop("control"));
    return {};
  });

  return router;
}

export async function startControl(daemon: ControlledDaemon): Promise<Server> {
  const router = controlRouter(daemon);
  const server = createServer(async (request, response) => {
    daemon.idle.touch();
    const url = new URL(request.url ?? "/", "http://localhost");
    let reply: Reply;
    try {
      const body = parseJsonBody(await readBody(request));
      reply = router.handle({ method: (request.method ?? "GET").toUpperCase(), path: url.pathname, query: url.searchParams, body });
    } catch (error) {
      reply = replyOf(error);
    }
    send(response, reply.status, Buffer.from(JSON.stringify(reply.body ?? {})));
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  return server;
}

