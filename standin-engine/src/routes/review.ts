import { createHash } from "node:crypto";
import { isObject, type Json, type JsonObject } from "../json.js";
import { HttpError, notFound, Reply, type Router, type RouteRequest } from "../router.js";
import { body, listOf, optionalText, requiredText, type Engine } from "./context.js";

// A session's branch as the review sheet sees it: files at the base and on the branch, a diff
// between them, versioned writes, PR readiness and the goal with its milestones.

type Files = Record<string, string>;

interface Branch {
  base: Files;
  head: Files;
}

const BUSY = new Set(["starting", "processing", "waiting"]);

export function stamp(content: string): string {
  return createHash("sha1").update(content).digest("hex").slice(0, 12);
}

function filesOf(value: Json | undefined): Files {
  const files: Files = {};
  if (isObject(value)) for (const [path, content] of Object.entries(value)) if (typeof content === "string") files[path] = content;
  return files;
}

function splitLines(text: string): string[] {
  if (text === "") return [];
  return (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");
}

type Op = { kind: " " | "-" | "+"; text: string; a: number; b: number };

// A plain longest-common-subsequence diff: the stand-in's files are small.
function lineOps(a: string[], b: string[]): Op[] {
  const rows = a.length + 1;
  const cols = b.length + 1;
  const lcs = new Uint32Array(rows * cols);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lcs[i * cols + j] = a[i] === b[j] ? lcs[(i + 1) * cols + j + 1] + 1 : Math.max(lcs[(i + 1) * cols + j], lcs[i * cols + j + 1]);
    }
  }
  const ops: Op[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) ops.push({ kind: " ", text: a[i], a: i++, b: j++ });
    else if (j < b.length && (i === a.length || lcs[i * cols + j + 1] >= lcs[(i + 1) * cols + j])) ops.push({ kind: "+", text: b[j], a: i, b: j++ });
    else ops.push({ kind: "-", text: a[i], a: i++, b: j });
  }
  return ops;
}

const range = (start: number, count: number) => (count === 1 ? `${start}` : `${start},${count}`);

/** Unified-diff hunks with three lines of context, one text per hunk, each ending in a newline. */
export function unifiedHunks(before: string, after: string, context = 3): { text: string }[] {
  const ops = lineOps(splitLines(before), splitLines(after));
  const changed = ops.map((op, index) => (op.kind === " " ? -1 : index)).filter((index) => index >= 0);
  const hunks: { text: string }[] = [];
  let k = 0;
  while (k < changed.length) {
    let first = Math.max(0, changed[k] - context);
    let last = Math.min(ops.length - 1, changed[k] + context);
    while (k + 1 < changed.length && changed[k + 1] - context <= last + 1) {
      k++;
      last = Math.min(ops.length - 1, changed[k] + context);
    }
    k++;
    first = Math.max(0, first);
    const slice = ops.slice(first, last + 1);
    const oldCount = slice.filter((op) => op.kind !== "+").length;
    const newCount = slice.filter((op) => op.kind !== "-").length;
    const oldStart = oldCount === 0 ? slice[0].a : slice[0].a + 1;
    const newStart = newCount === 0 ? slice[0].b : slice[0].b + 1;
    const lines = [`@@ -${range(oldStart, oldCount)} +${range(newStart, newCount)} @@`, ...slice.map((op) => `${op.kind}${op.text}`)];
    hunks.push({ text: `${lines.join("\n")}\n` });
  }
  return hunks;
}

export function reviewRoutes(router: Router, engine: Engine): void {
  const { world } = engine;
  const branches = new Map<string, Branch>();
  const scenarioFiles = world.sessionFiles;

  const sessionOf = (request: RouteRequest) => {
    const session = world.session(request.params.id);
    if (!session) throw notFound(`no session ${request.params.id}`);
    return session;
  };
  const branchOf = (id: string): Branch => {
    let branch = branches.get(id);
    if (!branch) {
      const seeded = isObject(scenarioFiles[id]) ? (scenarioFiles[id] as JsonObject) : {};
      branch = { base: filesOf(seeded.base), head: filesOf(seeded.head) };
      branches.set(id, branch);
    }
    return branch;
  };
  const readiness = (session: JsonObject) => {
    const value = isObject(session.readiness) ? session.readiness : { ready: false, reasons: ["the goal's milestones are still open"] };
    return { ready: value.ready === true, reasons: Array.isArray(value.reasons) ? value.reasons : [], pr: session.pr_url ? { url: session.pr_url } : null };
  };
  const writable = (session: JsonObject) => {
    const status = world.findAgent(String(session.id))?.agent.status;
    if (typeof status === "string" && BUSY.has(status)) throw new HttpError(409, "busy", "the supervisor is working; try again once it is idle");
  };
  const edited = (session: JsonObject, path: string, change: string) =>
    world.emit("session.edited", { path, change }, { agent_id: String(session.id) });

  router.add("GET", "/v1/sessions/:id/pr/readiness", (request) => readiness(sessionOf(request)));

  router.add("GET", "/v1/sessions/:id/diff", (request) => {
    const session = sessionOf(request);
    const ready = readiness(session);
    if (!ready.ready) throw new HttpError(409, "not_ready", "the session isn't ready for a PR", { reasons: ready.reasons });
    const { base, head } = branchOf(String(session.id));
    const paths = [...new Set([...Object.keys(base), ...Object.keys(head)])].sort();
    const files = paths.flatMap((path) => {
      const before = base[path];
      const after = head[path];
      if (before === after) return [];
      const status = before === undefined ? "A" : after === undefined ? "D" : "M";
      return [{ path, old_path: null, status, binary: false, hunks: unifiedHunks(before ?? "", after ?? "") }];
    });
    const workspace = world.workspaceById(typeof session.workspace_id === "string" ? session.workspace_id : null);
    return { branch: workspace?.branch ?? `vostrel/${String(session.id)}`, base: session.base_branch ?? "main", files };
  });

  router.add("GET", "/v1/sessions/:id/file", (request) => {
    const session = sessionOf(request);
    const path = request.query.get("path") ?? "";
    const content = branchOf(String(session.id)).head[path];
    if (content === undefined) throw notFound(`no file ${path} on the session branch`);
    return { path, content, base: stamp(content) };
  });

  router.add("PUT", "/v1/sessions/:id/file", (request) => {
    const session = sessionOf(request);
    const b = body(request);
    const path = requiredText(b, "path");
    if (typeof b.content !== "string") throw new HttpError(400, "bad_request", "`content` is required");
    writable(session);
    const { head } = branchOf(String(session.id));
    const base = optionalText(b, "base");
    const current = head[path];
    // Without a stamp a write may only create: it must never overwrite what it has not seen.
    if (base === undefined && current !== undefined) throw new HttpError(409, "stale", `${path} already exists on the session branch`);
    if (base !== undefined && (current === undefined || stamp(current) !== base)) throw new HttpError(409, "stale", `${path} changed since it was read`);
    head[path] = b.content;
    edited(session, path, current === undefined ? "added" : "modified");
    return { path, base: stamp(b.content) };
  });

  router.add("DELETE", "/v1/sessions/:id/file", (request) => {
    const session = sessionOf(request);
    const b = body(request);
    const path = requiredText(b, "path");
    writable(session);
    const { head } = branchOf(String(session.id));
    const current = head[path];
    if (current === undefined || stamp(current) !== optionalText(b, "base")) throw new HttpError(409, "stale", `${path} changed since it was read`);
    delete head[path];
    edited(session, path, "deleted");
    return {};
  });

  router.add("GET", "/v1/sessions/:id/pr/draft", (request) => {
    const session = sessionOf(request);
    const goal = world.goals[String(session.id)];
    const milestones = listOf(isObject(goal) ? goal.milestones : undefined).map((m) => `- ${String(m.title ?? "")}`);
    return { title: String(session.name ?? session.goal ?? "Session work"), body: [String(session.goal ?? ""), "", ...milestones].join("\n").trim() };
  });

  router.add("GET", "/v1/goal", (request) => {
    const root = request.query.get("root") ?? "";
    const goal = world.goals[root];
    // No goal: an empty answer, as the engine gives.
    return isObject(goal) ? goal : new Reply(200, undefined);
  });

  router.add("POST", "/v1/goal/enabled", (request) => {
    const b = body(request);
    const root = requiredText(b, "root");
    const goal = world.goals[root];
    if (!isObject(goal)) throw notFound(`no goal for ${root}`);
    if (typeof b.enabled !== "boolean") throw new HttpError(400, "bad_request", "`enabled` must be true or false");
    goal.enabled = b.enabled;
    world.emit(b.enabled ? "autopilot.enabled" : "autopilot.disabled", { root }, { agent_id: root });
    return { enabled: b.enabled };
  });

  router.add("POST", "/v1/agents/:id/rewind", (request) => {
    const id = request.params.id;
    const found = world.findAgent(id);
    if (!found) throw notFound(`no agent ${id}`);
    const b = body(request);
    const turn = b.to;
    if (typeof turn !== "number" || !Number.isInteger(turn) || turn < 1) throw new HttpError(400, "bad_request", "`to` must be a turn number from 1");
    const fresh = `${id}-t${turn}`;
    const job = engine.jobs.start("agent.rewind", { steps: [`Stopping ${id}`, `Resetting the worktree to turn ${turn}`], result: { agent: fresh } }, () => {
      world.setAgentStatus(id, "exited");
      world.alive[id] = false;
      const agents = Array.isArray(found.workspace.agents) ? (found.workspace.agents as JsonObject[]) : [];
      const now = world.now();
      found.workspace.agents = agents.filter((a) => a.id !== id && a.id !== fresh);
      (found.workspace.agents as JsonObject[]).push({
        ...found.agent,
        id: fresh,
        profile: optionalText(b, "profile") ?? found.agent.profile ?? null,
        status: "processing",
        status_since: now,
        started_at: now,
      });
      world.alive[fresh] = true;
      world.emit("agent.rewound", { from: id, to: turn, agent: fresh, note: optionalText(b, "note") ?? null }, { agent_id: fresh });
      return { agent: fresh };
    });
    return { job };
  });
}
