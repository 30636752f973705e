import { basename, join } from "node:path";
import { randomBytes } from "node:crypto";
import type { JsonObject } from "../json.js";
import { HttpError, notFound, type Router, type RouteRequest } from "../router.js";
import { openAgentPanesOrSay } from "../agent-panes.js";
import { body, listOf, optionalText, requiredText, type Engine } from "./context.js";

const FINISHED = new Set(["paused", "done", "failed"]);
// Which inbox kind an action answers, when an agent has items of several kinds.
const ACTION_KINDS: Record<string, string[]> = {
  approve: ["plan"],
  accept: ["proposed_checks"],
  decline: ["proposed_checks"],
  read: ["org_notice"],
};

const inboxItemId = (item: JsonObject) => (item.kind === "org_notice" ? item.notice_id : item.agent_id);

function slug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 32) || "work";
}

export function sessionRoutes(router: Router, engine: Engine): void {
  const { world } = engine;
  const repoQuery = (request: RouteRequest) => request.query.get("repo") || null;

  const sessionOf = (request: RouteRequest) => {
    const session = world.session(request.params.id);
    if (!session) throw notFound(`no session ${request.params.id}`);
    return session;
  };

  router.add("GET", "/v1/repos", () => world.repos);

  router.add("POST", "/v1/repos/open", (request) => {
    const path = requiredText(body(request), "path").replace(/(.)\/+$/, "$1");
    let repo = world.repos.find((r) => r.repo_root === path);
    if (!repo) {
      repo = { repo_root: path, name: basename(path) };
      world.repos.push(repo);
      world.emit("repo.added", { repo_root: path });
    }
    return repo;
  });

  router.add("POST", "/v1/repos/clone", (request) => {
    const b = body(request);
    const url = requiredText(b, "url");
    const parent = requiredText(b, "parent_dir");
    const name = basename(url).replace(/\.git$/, "") || "repo";
    const path = join(parent, name);
    const job = engine.jobs.start("repo.clone", { steps: [`Cloning into '${path}'...`, "Receiving objects: 100% (128/128), done."], result: { path, name } }, () => {
      if (!world.repos.some((r) => r.repo_root === path)) world.repos.push({ repo_root: path, name });
      world.emit("repo.added", { repo_root: path });
    });
    return { job };
  });

  router.add("GET", "/v1/sessions", (request) => {
    const repo = repoQuery(request);
    return world.sessions.filter((s) => !repo || s.repo === repo);
  });

  router.add("POST", "/v1/sessions", (request): JsonObject => {
    const b = body(request);
    const repoRoot = requiredText(b, "repo");
    const repo = world.repos.find((r) => r.repo_root === repoRoot);
    if (!repo) throw notFound(`no repo ${repoRoot}`);
    const provider = optionalText(b, "provider") ?? "claude";
    const preflight = listOf(world.preflight[provider]);
    if (preflight.length > 0) throw new HttpError(409, "preflight", `${provider} needs setting up first`, { preflight });
    const choice = optionalText(b, "choice");
    if (choice === "continue") {
      const existing = world.session(optionalText(b, "session_id") ?? "");
      if (!existing) throw notFound(`no session ${String(b.session_id)}`);
      return { opened: { id: existing.id ?? null } };
    }
    // Scenarios name repositories where a start first asks whether to continue a running session.
    const running = world.sessions.filter((s) => s.repo === repoRoot && s.status !== "done" && s.status !== "failed");
    if (!choice && world.startConflicts.includes(repoRoot) && running.length > 0) {
      throw new HttpError(409, "conflict", "a session already works on this repo", {
        conflict: {
          message: "A session already works on this repo.",
          sessions: running.map((s) => ({ id: s.id ?? null, name: s.name ?? null, goal: s.goal ?? null, status: s.status ?? null })),
          default: 0,
          choices: [
            { key: "continue", label: "Continue that session" },
            { key: "new", label: "Start a new session anyway" },
          ],
        },
      });
    }
    const prompt = optionalText(b, "prompt") ?? "";
    const name = optionalText(b, "name") ?? (prompt.split(/\s+/).slice(0, 6).join(" ") || "New session");
    const id = `sess-${randomBytes(3).toString("hex")}`;
    const branch = optionalText(b, "branch") ?? `vostrel/${slug(name)}`;
    const workspaceId = `${String(repo.name)}/${slug(branch)}-${id.slice(5)}`;
    const now = world.now();
    world.workspaces.push({
      id: workspaceId,
      path: join(repoRoot, ".vostrel", "worktrees", `${slug(branch)}-${id.slice(5)}`),
      branch,
      autopilot: b.autopilot === true,
      ahead: 0,
      behind: 0,
      dirty: 0,
      agents: [{ id, parent_id: null, provider, profile: "supervisor", mode: "supervisor", status: "starting", status_since: now, started_at: now }],
    });
    world.sessions.unshift({
      id, repo: repoRoot, name, goal: prompt, mode: b.autopilot === true ? "autopilot" : "interactive",
      status: "starting", status_since: now, created_at: now, workspace_id: workspaceId, provider,
    });
    world.alive[id] = true;
    // A session started here gets a live window like the scenario's own agents.
    if (engine.tmux) openAgentPanesOrSay(world, engine.terminals);
    world.emit("session.started", { name }, { agent_id: id, workspace_id: workspaceId });
    return { id, notes: [{ text: `Working on branch ${branch}.`, tone: "ok" }] };
  });

  router.add("POST", "/v1/sessions/:id/continue", (request) => {
    const session = sessionOf(request);
    // A session's own items first, else what its provider still asks of every session.
    const own = listOf(session.preflight);
    const preflight = own.length > 0 ? own : listOf(world.preflight[String(session.provider ?? "claude")]);
    if (preflight.length > 0) {
      throw new HttpError(409, "preflight", `${String(preflight[0].provider ?? "the provider")} needs setting up first`, { preflight });
    }
    const members = world.membersOf(String(session.id));
    for (const id of members.length ? members : [String(session.id)]) {
      const status = world.findAgent(id)?.agent.status;
      if (id === session.id || status === "paused") world.setAgentStatus(id, "processing");
      world.alive[id] = true;
    }
    return { notes: [], state: "running" };
  });

  router.add("POST", "/v1/sessions/:id/rename", (request) => {
    const session = sessionOf(request);
    session.name = requiredText(body(request), "name");
    world.emit("session.renamed", { name: session.name }, { agent_id: String(session.id) });
    return {};
  });

  router.add("POST", "/v1/sessions/:id/pause", (request) => {
    const session = sessionOf(request);
    const paused: string[] = [];
    for (const id of world.membersOf(String(session.id))) {
      const status = world.findAgent(id)?.agent.status;
      if (typeof status === "string" && FINISHED.has(status)) continue;
      world.setAgentStatus(id, "paused");
      paused.push(id);
    }
    if (!paused.includes(String(session.id))) world.setAgentStatus(String(session.id), "paused");
    return { paused };
  });

  router.add("POST", "/v1/sessions/:id/close", (request) => {
    const session = sessionOf(request);
    const root = String(session.id);
    world.sessions = world.sessions.filter((s) => s !== session);
    const doomed = new Set<string>();
    if (typeof session.workspace_id === "string") doomed.add(session.workspace_id);
    for (const id of world.membersOf(root)) {
      const workspace = world.findAgent(id)?.workspace;
      if (typeof workspace?.id === "string") doomed.add(workspace.id);
    }
    world.emit("session.closed", {}, { agent_id: root });
    for (const id of doomed) world.removeWorkspace(id);
    return {};
  });

  router.add("POST", "/v1/sessions/:id/pr", (request) => {
    const session = sessionOf(request);
    const b = body(request);
    const url = `https://git.example.test/${String(session.repo).split("/").pop()}/pull/${Math.floor(world.now()) % 1000}`;
    const job = engine.jobs.start("session.pr", { steps: ["Pushing the branch", "Opening the pull request", url], result: { url } }, () => {
      session.pr_url = url;
      world.emit("session.pr", { url, draft: b.draft === true }, { agent_id: String(session.id) });
    });
    return { job };
  });

  router.add("POST", "/v1/sessions/:id/handover", (request) => {
    const session = sessionOf(request);
    const to = requiredText(body(request), "to");
    world.emit("session.handover", { to }, { agent_id: String(session.id) });
    return { id: session.id ?? null };
  });

  router.add("POST", "/v1/sessions/:id/transfer", (request) => {
    const session = sessionOf(request);
    const b = body(request);
    const target = requiredText(b, "target_path");
    const branch = optionalText(b, "branch") || `vostrel/from-${String(session.repo).replace(/\/+$/, "").split("/").pop()}`;
    const repoRoot = world.repoOfPath(target) ?? target;
    const job = engine.jobs.start("session.transfer", { steps: [`Moving the work to ${target}`], result: { repo_root: repoRoot, commits: 3, branch } });
    world.emit("session.transfer", { target_path: target }, { agent_id: String(session.id) });
    return { job };
  });

  router.add("GET", "/v1/snapshot", (request) => {
    const repo = repoQuery(request);
    return world.workspaces.filter((w) => !repo || world.repoOfWorkspace(w) === repo);
  });

  router.add("GET", "/v1/inbox", (request) => {
    const repo = repoQuery(request);
    return world.inbox.filter((item) => world.inRepo(repo, typeof item.workspace_id === "string" ? item.workspace_id : null));
  });

  router.add("POST", "/v1/inbox/:id/:action", (request) => {
    const { id, action } = request.params;
    const candidates = world.inbox.filter((item) => inboxItemId(item) === id);
    if (candidates.length === 0) throw notFound(`no inbox item ${id}`);
    const preferred = candidates.find((item) => ACTION_KINDS[action]?.includes(String(item.kind)));
    const kind = (preferred ?? candidates[0]).kind;
    world.inbox = world.inbox.filter((item) => !(inboxItemId(item) === id && item.kind === kind));
    const agentId = typeof candidates[0].agent_id === "string" ? candidates[0].agent_id : null;
    world.emit("inbox.resolved", { action, kind, body: body(request) }, { agent_id: agentId });
    if (agentId && (action === "approve" || kind === "waiting" || kind === "question")) world.setAgentStatus(agentId, "processing");
    return {};
  });

  router.add("GET", "/v1/agents/:id", (request) => {
    const id = request.params.id;
    const found = world.findAgent(id)?.agent ?? world.hiddenAgents.find((a) => a.id === id);
    if (!found) throw notFound(`no agent ${id}`);
    return { parent_id: null, ...found };
  });

  const stopAgent = (request: RouteRequest) => {
    const id = request.params.id;
    if (!world.findAgent(id)) throw notFound(`no agent ${id}`);
    world.setAgentStatus(id, "exited");
    world.alive[id] = false;
    world.broadcast({ type: "liveness", agents: { [id]: false }, gone: [] });
    return id;
  };
  router.add("POST", "/v1/agents/:id/close", (request) => {
    const running = world.findAgent(request.params.id)?.agent.status;
    const id = stopAgent(request);
    return { closed: id, stopped: typeof running === "string" && !FINISHED.has(running) && running !== "exited" };
  });
  router.add("POST", "/v1/agents/:id/kill", (request) => {
    const id = stopAgent(request);
    const found = world.findAgent(id);
    if (found && Array.isArray(found.workspace.agents)) found.workspace.agents = found.workspace.agents.filter((a) => !(a && typeof a === "object" && !Array.isArray(a) && a.id === id));
    world.emit("agent.killed", {}, { agent_id: id, workspace_id: typeof found?.workspace.id === "string" ? found.workspace.id : null });
    return { killed: id };
  });
  router.add("POST", "/v1/agents/:id/message", (request) => {
    const id = request.params.id;
    if (!world.findAgent(id)) throw notFound(`no agent ${id}`);
    world.emit("agent.message", { text: requiredText(body(request), "text") }, { agent_id: id });
    return {};
  });
}
