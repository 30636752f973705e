// The engine's routing as the Agents screen shows and edits it: pure rules, no effects.
import { modelLabel } from "../../core/models";

export const WORK_KINDS = [
  { kind: "light", name: "Light", blurb: "Small, well-specified, mechanical work: docs, renames, simple tests." },
  { kind: "medium", name: "Medium", blurb: "Normal feature work and bugfixes." },
  { kind: "heavy", name: "Heavy", blurb: "System architecture and broad refactoring." },
  { kind: "advanced", name: "Advanced", blurb: "Complex, long-running design and implementation." },
  { kind: "reviewer", name: "Reviewer", blurb: "Reviews every branch before it merges. Never edits." },
  { kind: "supervisor", name: "Supervisor", blurb: "Plans the work, sizes each task, hands it out, merges." },
] as const;

export type Kind = (typeof WORK_KINDS)[number]["kind"];
const SIZES = ["light", "medium", "heavy", "advanced"];

export const BUILT_IN_AGENTS = new Set([
  "backend-auditor", "coordinator", "developer", "developer-codex", "developer-fable", "developer-gemini", "developer-heavy",
  "developer-light", "developer-local", "developer-opencode", "qa", "reviewer", "reviewer-codex", "reviewer-gemini",
  "reviewer-local", "reviewer-opencode", "subagent", "supervisor",
]);

export interface Profile {
  name: string;
  provider?: string;
  model?: string;
  cost_tier?: string;
  installed?: boolean;
  signed_in?: boolean;
  excluded?: boolean;
  allowed?: boolean;
  refusal?: string;
  lint_errors?: string[];
}

export interface Routing {
  kinds?: Record<string, { model?: string; fallbacks?: string[]; locked?: boolean; learned?: string; effort?: string; instructions?: string }>;
  tiers?: Record<string, { values?: string[] }>;
  reviewer?: { values?: string[] };
  profiles?: Profile[];
  policy?: { applies?: boolean; editable?: boolean; reason?: string };
}

export interface KindState {
  model: string | null;
  fallbacks: string[];
  locked: boolean;
  learned: string | null;
  effort: string | null;
  instructions: string;
}

function defaultsOf(routing: Routing, kind: string): string[] {
  if (SIZES.includes(kind)) return routing.tiers?.[kind]?.values ?? [];
  if (kind === "reviewer") return routing.reviewer?.values ?? [];
  return [];
}

export function routingStates(routing: Routing): Record<string, KindState> {
  const states: Record<string, KindState> = {};
  for (const { kind } of WORK_KINDS) {
    const entry = routing.kinds?.[kind] ?? {};
    const defaults = defaultsOf(routing, kind);
    const locked = entry.locked === true;
    states[kind] = {
      model: entry.model ?? defaults[0] ?? null,
      fallbacks: entry.fallbacks ?? defaults.slice(1),
      locked,
      learned: locked ? null : (entry.learned ?? null),
      effort: entry.effort ?? null,
      instructions: entry.instructions ?? "",
    };
  }
  return states;
}

/** What is stored for a kind: its model, then its fallbacks, empty entries dropped. */
export function storedList(state: KindState): string[] {
  return [state.model ?? "", ...state.fallbacks].filter((name) => name !== "");
}

/** What runs, in order: the learned agent first when there is one. */
export function routingChain(state: KindState): string[] {
  const stored = storedList(state);
  return state.learned ? [state.learned, ...stored.filter((name) => name !== state.learned)] : stored;
}

/** Keep a learned mark through a reload whose quick answer leaves it out, so it doesn't blink. */
export function mergeLearned(previous: Routing | null, fresh: Routing): Routing {
  if (!previous?.kinds || !fresh.kinds) return fresh;
  const kinds = { ...fresh.kinds };
  for (const [kind, entry] of Object.entries(kinds)) {
    const before = previous.kinds[kind];
    if (!entry.learned && before?.learned && !entry.locked && entry.model !== before.learned) kinds[kind] = { ...entry, learned: before.learned };
  }
  return { ...fresh, kinds };
}

// List operations. Each answers the change to send for the kind.

export function pickModel(stored: string[], agent: string): { model: string; fallbacks: string[] } {
  return { model: agent, fallbacks: stored.filter((name) => name !== agent) };
}

/**
 * Positions are those of the stored list, model at 0. The first fallback (1) cannot move earlier:
 * swapping it with the model and sending only the fallbacks would drop it and list the model twice.
 */
export function canMoveEarlier(position: number): boolean {
  return position >= 2;
}

export function canMoveLater(stored: string[], position: number): boolean {
  return position >= 1 && position < stored.length - 1;
}

export function moveFallback(stored: string[], position: number, direction: -1 | 1): { fallbacks: string[] } | null {
  if (direction === -1 ? !canMoveEarlier(position) : !canMoveLater(stored, position)) return null;
  const next = [...stored];
  [next[position], next[position + direction]] = [next[position + direction], next[position]];
  return { fallbacks: next.slice(1) };
}

export function removeFallback(stored: string[], agent: string): { fallbacks: string[] } {
  return { fallbacks: stored.filter((name) => name !== agent).slice(1) };
}

export function addFallback(stored: string[], agent: string): { fallbacks: string[] } {
  return { fallbacks: [...stored.slice(1), agent] };
}

/** Instructions to send on leaving the field, or undefined when nothing changed (empty counts as null). */
export function instructionsChange(text: string, stored: string): { instructions: string | null } | undefined {
  const next = text.trim() === "" ? null : text;
  const before = stored === "" ? null : stored;
  return next === before ? undefined : { instructions: next };
}

// Labels.

export function speedLabel(profile: Profile): string {
  if (/-(fable|advanced|reasoning)/.test(profile.name)) return "slowest";
  if (profile.cost_tier === "low") return "fast";
  if (profile.cost_tier === "high") return "slower";
  return "steady";
}

export const COST_MARKS: Record<string, [string, string]> = { low: ["$", "low cost"], medium: ["$$", "medium cost"], high: ["$$$", "high cost"] };

const PROVIDER_ORDER = ["claude", "codex", "opencode", "antigravity", "native"];
const PROVIDER_NAMES: Record<string, string> = { claude: "Claude Code", codex: "Codex", opencode: "OpenCode", antigravity: "Antigravity", native: "Local models" };
export const providerName = (id: string) => PROVIDER_NAMES[id] ?? id;

export function providersInOrder(profiles: Profile[]): string[] {
  const seen = new Set(profiles.map((p) => p.provider ?? "").filter((p) => p !== "" && p !== "shell" && p !== "subagent"));
  const known = PROVIDER_ORDER.filter((p) => seen.has(p));
  return [...known, ...[...seen].filter((p) => !PROVIDER_ORDER.includes(p)).sort()];
}

export function connectedProviders(profiles: Profile[]): Set<string> {
  return new Set(profiles.filter((p) => p.installed && p.signed_in && p.provider).map((p) => p.provider as string));
}

export interface AgentChoice {
  id: string;
  custom: boolean;
  label: string;
  provider: string | null;
  model: string | null;
  cost: string | null;
  speed: string;
  good: string;
  blocker: "problems" | "not_installed" | "signed_out" | "excluded" | "refused" | null;
  ok: boolean;
  why: string;
  problems: string[];
}

export function agentChoice(profile: Profile, connected: Set<string>, descriptions: Record<string, string> = {}): AgentChoice {
  const custom = !BUILT_IN_AGENTS.has(profile.name);
  const provider = profile.provider ?? null;
  const shown = providerName(provider ?? "");
  const problems = profile.lint_errors ?? [];
  let blocker: AgentChoice["blocker"] = null;
  let why = "";
  if (problems.length > 0) [blocker, why] = ["problems", problems.length === 1 ? "1 problem" : `${problems.length} problems`];
  else if (!profile.installed) [blocker, why] = ["not_installed", `${shown} isn't connected`];
  else if (!profile.signed_in) [blocker, why] = ["signed_out", provider && connected.has(provider) ? `${shown} is signed out for it` : `${shown} is signed out`];
  else if (profile.excluded) [blocker, why] = ["excluded", `${shown} is excluded from routing`];
  else if (profile.allowed === false) [blocker, why] = ["refused", profile.refusal || "your org doesn't allow it"];
  return {
    id: profile.name,
    custom,
    label: custom ? profile.name : modelLabel(profile.model),
    provider,
    model: profile.model ?? null,
    cost: profile.cost_tier ?? null,
    speed: speedLabel(profile),
    good: descriptions[profile.name] ?? "",
    blocker,
    ok: blocker === null,
    why,
    problems,
  };
}

export function choiceFor(name: string, profiles: Profile[], connected: Set<string>, descriptions: Record<string, string> = {}): AgentChoice {
  const profile = profiles.find((p) => p.name === name);
  if (profile) return agentChoice(profile, connected, descriptions);
  return { id: name, custom: true, label: name, provider: null, model: null, cost: null, speed: "", good: "", blocker: null, ok: false, why: "no such agent here", problems: [] };
}

export function kindChoices(kind: string, profiles: Profile[]): Profile[] {
  return profiles.filter((p) => {
    if (["coordinator", "subagent", "supervisor"].includes(p.name) || p.provider === "shell" || p.provider === "subagent" || p.allowed === false) return false;
    if (!BUILT_IN_AGENTS.has(p.name)) return true;
    const family = kind === "reviewer" ? "reviewer" : "developer";
    return p.name === family || p.name.startsWith(`${family}-`);
  });
}

/** Runs changes one after another, so two saves never reach the engine out of order. */
export function saveQueue(): <T>(work: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return (work) => {
    const run = tail.then(work, work);
    tail = run.catch(() => undefined);
    return run;
  };
}
