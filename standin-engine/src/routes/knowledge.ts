import { basename } from "node:path";
import type { JsonObject } from "../json.js";
import { notFound, type Router, type RouteRequest } from "../router.js";
import { body, optionalText, requiredText, type Engine } from "./context.js";

// Decisions and document folders per repository, with indexing run as jobs.
export function knowledgeRoutes(router: Router, engine: Engine): void {
  const { world } = engine;
  let counter = 0;
  const repoOf = (request: RouteRequest) => request.query.get("repo") || null;
  const inRepo = (repo: string | null) => (entry: JsonObject) => !repo || entry.repo === repo;

  router.add("GET", "/v1/decisions", (request) => world.decisions.filter(inRepo(repoOf(request))));
  router.add("POST", "/v1/decisions", (request) => {
    const b = body(request);
    const repo = requiredText(b, "repo");
    const supersedes = optionalText(b, "supersedes");
    if (supersedes) {
      const old = world.decisions.find((d) => d.id === supersedes);
      if (!old) throw notFound(`no decision ${supersedes}`);
      old.status = "superseded";
    }
    const paths = Array.isArray(b.paths) ? b.paths.filter((p) => typeof p === "string") : [];
    world.decisions.unshift({
      id: `dec-${Date.now().toString(36)}-${++counter}`,
      repo,
      topic: requiredText(b, "topic"),
      status: "accepted",
      created_at: world.now(),
      body: requiredText(b, "decision"),
      rationale: optionalText(b, "rationale") ?? "",
      scope: paths,
    });
    world.emit("decision.recorded", { repo });
    const told = world.sessions.filter((s) => s.repo === repo && s.status === "processing").map((s) => String(s.name ?? s.id));
    return { told };
  });

  router.add("GET", "/v1/kb/sources", (request) => world.kbSources.filter(inRepo(repoOf(request))));
  const sourceOf = (request: RouteRequest) => {
    const source = world.kbSources.find((s) => s.id === request.params.id);
    if (!source) throw notFound(`no source ${request.params.id}`);
    return source;
  };
  const index = (source: JsonObject) =>
    engine.jobs.start("kb.index", { steps: [`Indexing ${String(source.scope)}`], result: { source: source.id ?? null } }, () => {
      source.docs = typeof source.docs === "number" && source.docs > 0 ? source.docs : 12;
      world.emit("kb.indexed", { source: source.id ?? null });
    });

  router.add("POST", "/v1/kb/sources", (request) => {
    const b = body(request);
    const path = requiredText(b, "path");
    const source: JsonObject = {
      id: `kb-${Date.now().toString(36)}-${++counter}`,
      repo: repoOf(request),
      kind: "folder",
      scope: path,
      name: basename(path),
      visibility: b.private === true ? "private" : "shared",
      quarantined: false,
      docs: 0,
      added_at: world.now(),
    };
    world.kbSources.push(source);
    return { job: index(source), id: source.id ?? null };
  });
  router.add("POST", "/v1/kb/sources/:id/sync", (request) => ({ job: index(sourceOf(request)) }));
  router.add("DELETE", "/v1/kb/sources/:id", (request) => {
    const source = sourceOf(request);
    world.kbSources = world.kbSources.filter((s) => s !== source);
    world.emit("kb.removed", { source: source.id ?? null });
    return {};
  });

  router.add("GET", "/v1/kb/search", (request) => {
    const words = (request.query.get("q") ?? "").toLowerCase().split(/\s+/).filter(Boolean);
    const repo = repoOf(request);
    if (words.length === 0) return [];
    return world.kbHits.filter((hit) => {
      if (repo && hit.repo && hit.repo !== repo) return false;
      const text = `${String(hit.title ?? "")} ${String(hit.text ?? "")}`.toLowerCase();
      return words.some((word) => text.includes(word));
    });
  });
}
