import { kindChoices, type Profile } from "./routingModel";

export interface AgentDraft {
  name: string;
  purpose: string;
  provider: string | null;
  model: string | null;
  effort: "low" | "medium" | "high";
  instructions: string;
  rules: string[];
  useFor: string | null;
}

export function newDraft(kind: string): AgentDraft {
  return { name: "", purpose: "", provider: null, model: null, effort: "medium", instructions: "", rules: [], useFor: kind };
}

export function agentSlug(name: string): string {
  return name.trim().toLowerCase().replace(/[^a-z0-9-]+/g, "-").replace(/^-+|-+$/g, "");
}

export function draftProblem(draft: AgentDraft, taken: string[]): string | null {
  const slug = agentSlug(draft.name);
  if (slug === "") return "Give it a name.";
  if (!draft.provider || !draft.model) return "Pick a model.";
  if (taken.includes(slug)) return `There's already an agent called ${slug}.`;
  return null;
}

export interface OfferedModel {
  model: string;
  cost: string | null;
  profile: string;
}

/** The models a provider offers a custom agent: its developer profiles the organization allows, one per model. */
export function modelsFor(provider: string, profiles: Profile[]): OfferedModel[] {
  const offered: OfferedModel[] = [];
  for (const p of profiles) {
    if (p.provider !== provider || !p.model || p.allowed === false) continue;
    if (p.name !== "developer" && !p.name.startsWith("developer-")) continue;
    if (offered.some((entry) => entry.model === p.model)) continue;
    offered.push({ model: p.model, cost: p.cost_tier ?? null, profile: p.name });
  }
  return offered;
}

export function progressStep(draft: AgentDraft): number {
  if (draft.name.trim() === "" || draft.purpose.trim() === "") return 1;
  return draft.model ? 5 : 2;
}

export interface BuilderRequests {
  createProfile: (body: Record<string, unknown>) => Promise<unknown>;
  putRouting: (body: Record<string, unknown>) => Promise<unknown>;
}

/**
 * Creates the profile, then puts it at the head of the kind it is for. `made` is the slug whose
 * profile already exists from an earlier try: a retry then sends only the routing change, since
 * sending the same name again would be refused as taken.
 */
export async function createAgent(
  requests: BuilderRequests,
  repo: string,
  draft: AgentDraft,
  storedOfKind: string[],
  made: string | null,
  onProfileMade: (slug: string) => void,
): Promise<string> {
  const slug = agentSlug(draft.name);
  if (made !== slug) {
    await requests.createProfile({
      repo,
      name: slug,
      description: draft.purpose.trim(),
      provider: draft.provider,
      model: draft.model,
      effort: draft.effort,
      instructions: draft.instructions,
      rules: draft.rules,
    });
    onProfileMade(slug);
  }
  if (draft.useFor) {
    await requests.putRouting({ repo, scope: "user", kinds: { [draft.useFor]: { model: slug, fallbacks: storedOfKind.filter((name) => name !== "") } } });
  }
  return slug;
}

export { kindChoices };
