import { coalesce } from "../../core/coalesce";
import { ageText } from "../../core/status";

export const SEARCH_DELAY_MS = 250;
export const STALE_AFTER_SECONDS = 180 * 86400;

export interface Decision {
  id: string;
  topic: string;
  status: string;
  created_at?: number;
  body: string;
  rationale?: string | null;
  scope?: string[];
}

export interface KbSource {
  id: string;
  kind: string;
  scope?: string;
  visibility?: string;
  quarantined?: boolean;
  docs?: number;
  added_at?: number;
  credential_name?: string;
  retention_days?: number;
}

export interface KbHit {
  chunk_id: string;
  title?: string;
  external_id?: string;
  heading_path?: string;
  updated?: string;
  updated_at?: number;
  text: string;
  url?: string;
}

export type LoadOutcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/**
 * Engine events arrive in bursts; each one asks for a reload. Reloads fold into one run plus at most
 * one more, and an outcome is applied only when no newer reload was asked for while it ran.
 */
export function reloader<T>(fetch: () => Promise<T>, apply: (outcome: LoadOutcome<T>) => void) {
  let requested = 0;
  const runner = coalesce(async () => {
    const mine = requested;
    let outcome: LoadOutcome<T>;
    try {
      outcome = { ok: true, value: await fetch() };
    } catch (error) {
      outcome = { ok: false, error };
    }
    if (mine === requested) apply(outcome);
  });
  return {
    reload: () => {
      requested += 1;
      return runner.call();
    },
    idle: runner.idle,
  };
}

/** The "Applies to" text: pieces split at commas and line breaks, trimmed, empties dropped. */
export function splitPaths(text: string): string[] {
  return text
    .split(/[,\n\r]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function recordBody(
  repo: string,
  fields: { topic: string; decision: string; rationale: string; paths: string },
  supersedes?: string,
): Record<string, unknown> {
  const body: Record<string, unknown> = {
    repo,
    topic: fields.topic.trim(),
    decision: fields.decision.trim(),
    paths: splitPaths(fields.paths),
  };
  const rationale = fields.rationale.trim();
  if (rationale !== "") body.rationale = rationale;
  if (supersedes) body.supersedes = supersedes;
  return body;
}

/** The id of the decision a conflict names: eight lower-case hex digits in parentheses. */
export function conflictingDecision(text: string): string | null {
  return /\(([0-9a-f]{8})\)/.exec(text)?.[1] ?? null;
}

export function sourceName(source: Pick<KbSource, "kind" | "scope">): string {
  if (source.kind === "folder" && source.scope) {
    const segment = source.scope.replace(/\/+$/, "").split("/").pop() ?? "";
    return segment === "" ? source.scope : segment;
  }
  return source.scope || source.kind;
}

export function decisionMatches(decision: Decision, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return [decision.topic, decision.body, decision.rationale].some((text) => typeof text === "string" && text.toLowerCase().includes(q));
}

/**
 * Beside the Decisions heading: how many are in force (accepted; a superseded one no longer is), or with a
 * query, how many of all the decisions match it.
 */
export function decisionCountText(decisions: readonly Pick<Decision, "status">[], matching: number, searching: boolean): string {
  if (searching) return `${matching} of ${decisions.length} match`;
  return `${decisions.filter((decision) => decision.status === "accepted").length} in force`;
}

export function agoLabel(seconds: number, now = Date.now() / 1000): string {
  const age = ageText(now - seconds);
  return age === "just now" ? age : `${age} ago`;
}

export function hitsStatus(hits: readonly unknown[]): string {
  if (hits.length === 0) return "nothing matches";
  return `the best ${hits.length === 1 ? "passage" : `${hits.length} passages`}, as agents get them`;
}

export function isStale(hit: Pick<KbHit, "updated_at">, now = Date.now() / 1000): boolean {
  return typeof hit.updated_at === "number" && now - hit.updated_at > STALE_AFTER_SECONDS;
}

export function docsText(docs?: number): string {
  if (!docs) return "Not indexed yet";
  return docs === 1 ? "1 document indexed" : `${docs} documents indexed`;
}
