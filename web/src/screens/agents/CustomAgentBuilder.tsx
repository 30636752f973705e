import { useEffect, type ReactNode, type RefObject } from "react";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, MONO_CLASS, SAP_BUTTON_CLASS } from "../../ui/uiClasses";
import { agentSlug, draftProblem, modelsFor, progressStep, type AgentDraft } from "./builderModel";
import { COST_MARKS, WORK_KINDS, providerName, providersInOrder, type AgentChoice, type KindState, type Profile } from "./routingModel";
import { countText } from "../../core/counts";
import { modelLabel } from "../../core/models";

const STEPS = ["What it's for", "Provider and model", "How it works", "Where it's used", "Check and create"];

function Step({ number, reached, children }: { number: number; reached: boolean; children: ReactNode }) {
  return (
    <li className={`flex gap-3 ${reached ? "" : "opacity-50"}`}>
      <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full border border-line-strong text-xs">{number}</span>
      <div className="flex min-w-0 flex-1 flex-col gap-2 text-sm">
        <p className="font-medium">{STEPS[number - 1]}</p>
        {children}
      </div>
    </li>
  );
}

export function CustomAgentBuilder({
  kindName,
  draft,
  setDraft,
  profiles,
  connected,
  rulePacks,
  taken,
  states,
  choose,
  busy,
  error,
  onCreate,
  onCancel,
  onNavigate,
  routingLocked = false,
  firstField,
  notice = null,
}: {
  kindName: string;
  draft: AgentDraft;
  setDraft: (draft: AgentDraft) => void;
  profiles: Profile[];
  connected: Set<string>;
  rulePacks: { name: string; description: string }[];
  taken: string[];
  states: Record<string, KindState>;
  choose: (name: string) => AgentChoice;
  busy: boolean;
  error: string | null;
  onCreate: () => void;
  onCancel: () => void;
  onNavigate: (target: string) => void;
  /** The organization's policy locks routing: the agent is made, but no kind of work changes. */
  routingLocked?: boolean;
  /** The name field, which takes the keyboard as the builder opens. */
  firstField?: RefObject<HTMLInputElement | null>;
  /** Why the builder stayed open when something beside it was clicked. */
  notice?: string | null;
}) {
  useEffect(() => firstField?.current?.focus(), [firstField]);
  const set = (change: Partial<AgentDraft>) => setDraft({ ...draft, ...change });
  const reached = progressStep(draft);
  const providers = providersInOrder(profiles).filter((p) => p !== "native" || connected.has(p));
  const offline = providers.filter((p) => !connected.has(p));
  const models = draft.provider ? modelsFor(draft.provider, profiles) : [];
  const slug = agentSlug(draft.name);
  const problem = draftProblem(draft, taken);
  const useFor = routingLocked ? undefined : WORK_KINDS.find((k) => k.kind === draft.useFor);
  const ahead = useFor ? states[useFor.kind]?.model : null;
  const chosen = models.find((m) => m.model === draft.model);

  return (
    <section aria-label="New custom agent" className="mt-3 rounded-lg border border-line-strong bg-surface p-4">
      <h3 className="text-sm font-semibold">New custom agent</h3>
      <p className="mb-3 text-xs text-ink-3">A model plus how it should work. When it's made, it's in every model list, and {kindName} can use it.</p>
      {notice !== null && (
        <p role="alert" data-testid="editor-kept" className={`${ALERT_CLASS} mb-3`}>
          {notice}
        </p>
      )}
      <ol className="flex flex-col gap-4">
        <Step number={1} reached>
          <label className="flex flex-col gap-1">
            Name
            <input ref={firstField} className={`${INPUT_CLASS} ${MONO_CLASS}`} placeholder="careful-dev" value={draft.name} onChange={(e) => set({ name: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            What it's for
            <input className={INPUT_CLASS} placeholder="Feature work, tests first, small commits" value={draft.purpose} onChange={(e) => set({ purpose: e.target.value })} />
          </label>
        </Step>
        <Step number={2} reached={reached >= 2}>
          <div role="group" aria-label="Provider" className="flex flex-wrap gap-2">
            {providers.map((p) =>
              connected.has(p) ? (
                <button key={p} type="button" aria-pressed={draft.provider === p} className={`${BUTTON_CLASS} aria-pressed:border-branch aria-pressed:bg-branch-soft`} onClick={() => set({ provider: p, model: null })}>
                  {providerName(p)} <span className="text-xs text-ink-3">{countText(modelsFor(p, profiles).length, "model")}</span>
                </button>
              ) : (
                <span key={p} className="rounded-md border border-line px-3 py-1 text-sm text-ink-3">
                  {providerName(p)} · not connected
                </span>
              ),
            )}
          </div>
          {offline.length > 0 && (
            <p className="text-xs text-ink-3">
              Only connected providers can run agents here. {offline.map(providerName).join(" and ")}:{" "}
              <button type="button" className="text-branch underline" onClick={() => onNavigate("providers")}>
                connect in Settings › Providers
              </button>
              .
            </p>
          )}
          {draft.provider ? (
            <div role="group" aria-label="Model" className="grid gap-2 sm:grid-cols-2">
              {models.map((m) => (
                <button key={m.model} type="button" aria-pressed={draft.model === m.model} className={`rounded-md border p-2 text-left ${draft.model === m.model ? "border-branch bg-branch-soft" : "border-line"}`} onClick={() => set({ model: m.model })}>
                  <b>{modelLabel(m.model)}</b>{" "}
                  <span className="text-xs text-ink-3">
                    {m.cost ? `${COST_MARKS[m.cost]?.[0] ?? ""} ${COST_MARKS[m.cost]?.[1] ?? ""} · ` : ""}
                    {choose(m.profile).speed}
                  </span>
                  <span className="block text-xs text-ink-3">{choose(m.profile).good}</span>
                </button>
              ))}
            </div>
          ) : (
            <p className="text-xs text-ink-3">Pick a provider to see its models.</p>
          )}
        </Step>
        <Step number={3} reached={reached >= 5}>
          <span>Effort</span>
          <div role="group" aria-label="Effort" className="flex gap-1">
            {(["low", "medium", "high"] as const).map((effort) => (
              <button key={effort} type="button" aria-pressed={draft.effort === effort} className={`${BUTTON_CLASS} aria-pressed:border-branch aria-pressed:bg-branch-soft`} onClick={() => set({ effort })}>
                {effort}
              </button>
            ))}
          </div>
          <p className="text-xs text-ink-3">Higher thinks longer and costs more.</p>
          <label className="flex flex-col gap-1">
            Instructions
            <textarea className="rounded-md border border-line-strong bg-transparent p-2" placeholder="Write the failing test first. Keep each commit to one step." value={draft.instructions} onChange={(e) => set({ instructions: e.target.value })} />
          </label>
          <div role="group" aria-label="Rules" className="flex flex-col gap-1">
            <p className="text-xs text-ink-3">
              Rules are short instructions vostrel adds to this agent's brief.{" "}
              <button type="button" className="text-branch underline" onClick={() => onNavigate("knowledge")}>
                See all rules
              </button>
            </p>
            {rulePacks.length === 0 && <p className="text-xs text-ink-3">No rule packs here yet.</p>}
            {rulePacks.map((pack) => (
              <label key={pack.name} className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={draft.rules.includes(pack.name)}
                  onChange={(e) => set({ rules: e.target.checked ? [...draft.rules, pack.name] : draft.rules.filter((r) => r !== pack.name) })}
                />
                <span className={MONO_CLASS}>{pack.name}</span> <span className="text-xs text-ink-3">{pack.description}</span>
              </label>
            ))}
          </div>
        </Step>
        <Step number={4} reached={reached >= 5}>
          <span>Use it for</span>
          <div role="group" aria-label="Use it for" className="flex flex-wrap gap-1">
            <button type="button" aria-pressed={draft.useFor === null} className={`${BUTTON_CLASS} aria-pressed:border-branch aria-pressed:bg-branch-soft`} onClick={() => set({ useFor: null })}>
              Any kind of work
            </button>
            {WORK_KINDS.map((k) => (
              <button key={k.kind} type="button" aria-pressed={draft.useFor === k.kind} className={`${BUTTON_CLASS} aria-pressed:border-branch aria-pressed:bg-branch-soft`} onClick={() => set({ useFor: k.kind })}>
                {k.name}
              </button>
            ))}
          </div>
          <p className="text-xs text-ink-2">
            {routingLocked && draft.useFor
              ? "Your org's policy locks who does each kind of work, so creating it changes no routing: it's saved and offered in every model list."
              : useFor
                ? `It runs ${useFor.name} work first${ahead ? `; ${choose(ahead).label} becomes its first fallback` : ""}.`
                : "It can work at any level: it's saved and offered in every model list, so you can pick it for any kind of work, now or later."}
          </p>
        </Step>
        <Step number={5} reached={reached >= 5}>
          <p data-testid="builder-summary">
            {chosen && draft.provider ? (
              <>
                <b className={MONO_CLASS}>{slug || "…"}</b> runs on {modelLabel(chosen.model)} ({providerName(draft.provider)}) {chosen.cost ? COST_MARKS[chosen.cost]?.[0] : ""} · {draft.effort} effort
                {draft.rules.length > 0 && ` · rules ${draft.rules.join(", ")}`}, and{" "}
                {useFor ? (
                  <>
                    runs <b>{useFor.name}</b> work{ahead ? `, ahead of ${choose(ahead).label}` : ""}
                  </>
                ) : (
                  "can work at any level, picked from any model list"
                )}
                .
              </>
            ) : (
              "Pick a model first."
            )}
          </p>
          <p className={`text-xs ${problem ? "text-sap" : "text-pass"}`}>{problem ?? "vostrel checked it: the model is available and every rule pack is installed."}</p>
          {error !== null && <p role="alert" className="text-sm text-sap">Could not create it: {error}</p>}
          <div className="flex flex-wrap items-center gap-2">
            <span className="text-xs text-ink-3">
              Saved to <span className={MONO_CLASS}>~/.vostrel/agents/{slug || "…"}.md</span>.
            </span>
            <span className="ml-auto flex gap-2">
              <button type="button" className={GHOST_BUTTON_CLASS} onClick={onCancel}>
                Cancel
              </button>
              <button type="button" className={SAP_BUTTON_CLASS} disabled={problem !== null || busy} onClick={onCreate}>
                {busy ? "Creating…" : "Create agent"}
              </button>
            </span>
          </div>
        </Step>
      </ol>
    </section>
  );
}
