import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import { useMounted } from "../../core/mounted";
import { sameJson } from "../../core/share";
import { useEditorLeave } from "../../core/unsavedEdits";
import { LockIcon } from "../../ui/icons";
import { useFocusBack } from "../../ui/focus";
import { useLayer } from "../../ui/Popover";
import { PageHeader } from "../../ui/pageKit";
import { modelLabel } from "../../core/models";
import { plainError } from "../../core/plainError";
import type { ScreenProps } from "../../core/screenTable";
import { useSessions } from "../../core/sessions";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, MONO_CLASS, PILL_CLASS, SCREEN_SCROLL_CLASS, SECTION_TITLE_CLASS } from "../../ui/uiClasses";
import { CustomAgentBuilder } from "./CustomAgentBuilder";
import { createAgent, newDraft, type AgentDraft } from "./builderModel";
import {
  COST_MARKS,
  WORK_KINDS,
  addFallback,
  canMoveEarlier,
  canMoveLater,
  choiceFor,
  connectedProviders,
  instructionsChange,
  kindChoices,
  mergeLearned,
  moveFallback,
  pickModel,
  providerName,
  providersInOrder,
  removeFallback,
  routingChain,
  routingStates,
  saveQueue,
  storedList,
  type AgentChoice,
  type KindState,
  type Profile,
  type Routing,
} from "./routingModel";

const errorText = (reason: unknown) => plainError(reason instanceof Error ? reason.message : String(reason));
type Panel = { kind: string; panel: "pick" | "fallbacks" | "more" | "builder" } | null;

export function AgentsRoute({ client, agentsNavigate }: ScreenProps) {
  return <AgentsScreen client={client} onNavigate={agentsNavigate} />;
}

export function ConnectLink({ provider, text, onNavigate }: { provider: string; text?: string; onNavigate: (target: string) => void }) {
  return (
    <button type="button" className="text-branch underline" onClick={() => onNavigate("providers")}>
      {text ?? `Connect ${providerName(provider)}`}
    </button>
  );
}

function CostMark({ cost }: { cost: string | null }) {
  const mark = cost ? COST_MARKS[cost] : undefined;
  if (!mark) return null;
  return (
    <span className="font-mono text-xs text-ink-3" title={mark[1]} aria-label={mark[1]}>
      {mark[0]}
    </span>
  );
}

function Badge({ provider }: { provider: string | null }) {
  if (!provider) return null;
  return <span className="inline-flex h-4 w-4 items-center justify-center rounded-sm bg-surface-2 text-[10px] font-semibold">{providerName(provider)[0]}</span>;
}

export function ChoiceList({
  name,
  choices,
  skip,
  current,
  fresh,
  missing,
  onPick,
  onMake,
  onNavigate,
}: {
  name: string;
  choices: AgentChoice[];
  skip: string[];
  current: string | null;
  fresh: string | null;
  missing: string[];
  onPick: (id: string) => void;
  onMake?: () => void;
  onNavigate: (target: string) => void;
}) {
  const shown = choices.filter(
    (c) => !skip.includes(c.id) && c.blocker !== "not_installed" && c.blocker !== "refused" && !(c.provider && missing.includes(c.provider)),
  );
  const groups: [string, AgentChoice[]][] = [];
  const custom = shown.filter((c) => c.custom);
  if (custom.length > 0) groups.push(["Your custom agents", custom]);
  for (const c of shown.filter((c) => !c.custom)) {
    const heading = providerName(c.provider ?? "");
    const group = groups.find(([h]) => h === heading);
    if (group) group[1].push(c);
    else groups.push([heading, [c]]);
  }
  return (
    <div role="list" aria-label={`Choices for ${name}`} className="flex flex-col gap-2">
      {groups.map(([heading, entries]) => (
        <div key={heading}>
          <p className="text-[11px] font-medium uppercase tracking-wider text-ink-3">{heading}</p>
          {entries.map((c) => (
            <div role="listitem" key={c.id}>
              {c.ok ? (
                <button
                  type="button"
                  aria-current={c.id === current ? "true" : undefined}
                  onClick={() => onPick(c.id)}
                  className={`flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-surface-2 ${c.id === current ? "bg-branch-soft" : ""}`}
                >
                  <span className={c.custom ? MONO_CLASS : ""}>{c.label}</span>
                  {c.custom && c.provider !== null && <span className="text-ink-3">· {modelLabel(c.model)}</span>}
                  {c.id === fresh && <span className={`${PILL_CLASS} text-pass`}>new</span>}
                  <CostMark cost={c.cost} />
                  <span className="text-xs text-ink-3">{c.speed}</span>
                  <span className="min-w-0 flex-1 truncate text-xs text-ink-3">{c.good}</span>
                </button>
              ) : (
                <div className="flex items-center gap-2 px-2 py-1 text-sm text-ink-3 opacity-70">
                  <span className={c.custom ? MONO_CLASS : ""}>{c.label}</span>
                  <span className="text-xs text-sap">{c.why}</span>
                </div>
              )}
            </div>
          ))}
        </div>
      ))}
      {onMake && (
        <button type="button" className="rounded-md px-2 py-1 text-left text-sm text-branch hover:bg-surface-2" onClick={onMake}>
          + Make a custom agent… <span className="text-xs text-ink-3">A model plus your effort, instructions and rules</span>
        </button>
      )}
      {missing
        .filter((p) => p !== "native")
        .map((p) => (
          <p key={p} className="text-xs text-ink-3">
            {providerName(p)} isn't connected, so its models aren't offered. <ConnectLink provider={p} text="Connect it in Settings › Providers" onNavigate={onNavigate} />
          </p>
        ))}
    </div>
  );
}

export function AgentsScreen({ client, onNavigate }: { client: DaemonClient; onNavigate: (target: string) => void }) {
  const { repos } = useSessions();
  const repo = repos && repos.length > 0 ? repos[0].repo_root : null;
  const [routing, setRouting] = useState<Routing | null>(null);
  const [descriptions, setDescriptions] = useState<Record<string, string>>({});
  const [rulePacks, setRulePacks] = useState<{ name: string; description: string }[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [panel, setPanel] = useState<Panel>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [draft, setDraft] = useState<AgentDraft | null>(null);
  const [draftStart, setDraftStart] = useState<AgentDraft | null>(null);
  const [createError, setCreateError] = useState<string | null>(null);
  const [fresh, setFresh] = useState<string | null>(null);
  const latest = useRef(0);
  const routingRef = useRef<Routing | null>(null);
  routingRef.current = routing;
  const made = useRef<string | null>(null);
  const queue = useMemo(() => saveQueue(), []);
  const mounted = useMounted();
  const builderField = useRef<HTMLInputElement>(null);
  // Another row's panel keeps a custom agent with anything chosen or typed; its Cancel discards it.
  const builderLeave = useEditorLeave(draft !== null && !sameJson(draft, draftStart), "The custom agent", () => builderField.current?.focus());

  const load = useCallback(async () => {
    if (!repo) return;
    const number = ++latest.current;
    try {
      const [quick, profiles, rules] = await Promise.all([
        client.routing(repo, { scope: "user", learned: false }),
        client.profiles().catch(() => []),
        client.rulePacks(repo).catch(() => []),
      ]);
      if (number !== latest.current || !mounted.current) return;
      setRouting(mergeLearned(routingRef.current, (quick ?? {}) as Routing));
      const list = (Array.isArray(profiles) ? profiles : []) as { name?: unknown; description?: unknown }[];
      setDescriptions(Object.fromEntries(list.map((p) => [String(p.name ?? ""), typeof p.description === "string" ? p.description : ""])));
      setRulePacks((Array.isArray(rules) ? rules : []) as { name: string; description: string }[]);
      setLoadError(null);
    } catch (reason) {
      if (number === latest.current && mounted.current) setLoadError(errorText(reason));
      return;
    }
    try {
      const full = await client.routing(repo, { scope: "user" });
      if (number === latest.current && mounted.current) setRouting((full ?? {}) as Routing);
    } catch {
      // The quick answer stands.
    }
  }, [client, repo, mounted]);

  useEffect(() => {
    setRouting(null);
    setPanel(null);
    setDraft(null);
    setBusy(false);
    setSaveError(null);
    void load();
  }, [load]);

  const policy = routing?.policy;
  const policyLocked = policy?.applies === true && policy.editable === false;

  // One queue for the screen: each change reaches the engine after the one before it, then a reload.
  const put = (kind: string, change: Record<string, unknown>) => {
    if (!repo || policyLocked) return;
    setBusy(true);
    setSaveError(null);
    void queue(async () => {
      try {
        await client.putRouting({ repo, scope: "user", kinds: { [kind]: change } });
        await load();
      } catch (reason) {
        if (mounted.current) setSaveError(`Could not save: ${errorText(reason)}`);
      } finally {
        if (mounted.current) setBusy(false);
      }
    });
  };

  const profiles: Profile[] = routing?.profiles ?? [];
  const connected = connectedProviders(profiles);
  const states = routing ? routingStates(routing) : null;
  const missing = providersInOrder(profiles).filter((p) => !connected.has(p) && p !== "native");
  const choose = (name: string) => choiceFor(name, profiles, connected, descriptions);

  const create = async () => {
    if (!repo || !draft || !routing || !draft.provider || !draft.model || !states) return;
    setBusy(true);
    setCreateError(null);
    try {
      const stored = draft.useFor ? storedList(states[draft.useFor]) : [];
      const slug = await queue(() =>
        createAgent(
          { createProfile: (body) => client.createProfile(body), putRouting: (body) => client.putRouting(body) },
          repo,
          // A locked routing gets no change from here, whatever kind the agent was meant for.
          policyLocked ? { ...draft, useFor: null } : draft,
          stored,
          made.current,
          (s) => (made.current = s),
        ),
      );
      const kind = draft.useFor ?? panel?.kind ?? "light";
      made.current = null;
      if (!mounted.current) return;
      setFresh(slug);
      setDraft(null);
      await load();
      setPanel({ kind, panel: "pick" });
    } catch (reason) {
      if (mounted.current) setCreateError(errorText(reason));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const toggle = (kind: string, which: "pick" | "fallbacks" | "more") =>
    builderLeave.leave(() => {
      setAdding(null);
      setDraft(null);
      setPanel((open) => (open?.kind === kind && open.panel === which ? null : { kind, panel: which }));
    });

  const customs = profiles.filter((p) => choose(p.name).custom);
  const stuck = missing.filter((p) => states && Object.values(states).some((s) => routingChain(s).some((n) => profiles.find((q) => q.name === n)?.provider === p)));

  const row = (kind: (typeof WORK_KINDS)[number]) => (
    <KindRow
      key={kind.kind}
      kind={kind}
      state={states![kind.kind]}
      choose={choose}
      choices={kindChoices(kind.kind, profiles).map((p) => choose(p.name))}
      panel={panel?.kind === kind.kind ? panel.panel : null}
      adding={adding === kind.kind}
      setAdding={(on) => setAdding(on ? kind.kind : null)}
      toggle={(which) => toggle(kind.kind, which)}
      disabled={busy || policyLocked}
      missing={missing}
      fresh={fresh}
      onNavigate={onNavigate}
      put={(change) => put(kind.kind, change)}
      onMake={() => {
        made.current = null;
        setCreateError(null);
        const start = newDraft(kind.kind);
        setDraft(start);
        setDraftStart(start);
        setPanel({ kind: kind.kind, panel: "builder" });
      }}
      builder={
        draft && (
          <CustomAgentBuilder
            kindName={kind.name}
            draft={draft}
            setDraft={setDraft}
            profiles={profiles}
            connected={connected}
            rulePacks={rulePacks}
            taken={profiles.map((p) => p.name)}
            states={states!}
            choose={choose}
            busy={busy}
            error={createError}
            firstField={builderField}
            notice={builderLeave.notice}
            onCreate={() => void create()}
            onCancel={() => {
              setDraft(null);
              setPanel(null);
            }}
            onNavigate={onNavigate}
            routingLocked={policyLocked}
          />
        )
      }
    />
  );

  return (
    <div className={`${SCREEN_SCROLL_CLASS} flex flex-col`}>
      <div className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-s4">
        <PageHeader title="Agents" lede="Which model runs each kind of work, and what takes over at a limit." />
        {repos && repos.length === 0 && <p className="text-sm text-ink-2">No repo yet: start a session in one and it shows here.</p>}
        {loadError !== null && (
          <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between`}>
            Could not load agents: {loadError}
            <button type="button" className={BUTTON_CLASS} onClick={() => void load()}>
              Retry
            </button>
          </div>
        )}
        {repo && !routing && loadError === null && <p className="text-sm text-ink-3">Loading…</p>}
        <section>
          <h2 className={SECTION_TITLE_CLASS}>How a task gets run</h2>
          <p className="text-xs text-ink-3">Automatic. You only choose what runs each kind of work, below.</p>
          <ol aria-label="How a task is run" className="mt-2 grid gap-2 text-sm sm:grid-cols-4">
            {[
              ["A task comes in", "From you, or from a supervisor splitting up bigger work."],
              ["It's sized", "The supervisor calls it Light, Medium, Heavy or Advanced. Automatic: you don't size tasks."],
              ["That size's agent runs it", "The model or custom agent you chose for that size."],
              ["At a limit, the next one", "A usage limit, or a provider that isn't connected: the next fallback takes over. None left: the task waits and you're told."],
            ].map(([title, line], index) => (
              <li key={title} className="rounded-md border border-line p-2">
                <b>
                  {index + 1}. {title}
                </b>
                <p className="text-xs text-ink-2">{line}</p>
              </li>
            ))}
          </ol>
        </section>
        {routing && states && (
          <section className="flex flex-col gap-2">
            <h2 className={SECTION_TITLE_CLASS}>Who does each kind of work</h2>
            <p className="text-xs text-ink-3">
              Pick a model, or one of your custom agents. Only connected providers' models are offered. vostrel's hosted learning may run a better model for a kind of work, and says so on the row; lock a row to keep your choice.
            </p>
            {policy?.applies === true && (
              <p className="text-sm">
                <LockIcon /> Your org's policy applies: models it doesn't allow aren't offered.
                {policy.editable === false && ` Nothing here can change now: ${policy.reason || "the policy couldn't be read"}.`}
              </p>
            )}
            {saveError !== null && <p role="alert" className={ALERT_CLASS}>{saveError}</p>}
            <p className="text-[11px] font-medium uppercase tracking-wider text-ink-3">Sizes · the supervisor gives every task one</p>
            <div className="divide-y divide-line rounded-lg border border-line-strong">{WORK_KINDS.slice(0, 4).map(row)}</div>
            <p className="text-[11px] font-medium uppercase tracking-wider text-ink-3">Every branch, and the session itself</p>
            <div className="divide-y divide-line rounded-lg border border-line-strong">{WORK_KINDS.slice(4).map(row)}</div>
            {stuck.map((p) => (
              <p key={p} className="text-sm text-ink-2">
                {providerName(p)} isn't connected, so its models aren't offered and rows skip it. <ConnectLink provider={p} onNavigate={onNavigate} />
              </p>
            ))}
            <p className="text-sm text-ink-2">
              {customs.length > 0 ? (
                <>
                  Your custom agents:{" "}
                  {customs.map((p, i) => (
                    <span key={p.name}>
                      {i > 0 && ", "}
                      <span className={MONO_CLASS}>{p.name}</span>
                      {(p.lint_errors?.length ?? 0) > 0 && <span className="text-sap"> ({p.lint_errors?.length})</span>}
                    </span>
                  ))}
                  . They're listed with the models in every picker; "Make a custom agent…" is at the foot of it.
                </>
              ) : (
                <>No custom agents yet: "Make a custom agent…" is at the foot of every row's model list.</>
              )}
            </p>
          </section>
        )}
      </div>
    </div>
  );
}

function Problems({ choice }: { choice: AgentChoice }) {
  return (
    <div className="mt-1 rounded-md bg-sap-soft p-2 text-xs">
      {choice.problems.map((p) => (
        <p key={p}>✕ {p}</p>
      ))}
      <p>
        Found when vostrel checked <span className={MONO_CLASS}>{choice.id}</span>. Until it's fixed in its file, routing skips it and uses the next fallback.
      </p>
    </div>
  );
}

function ProblemsToggle({ choice, open, onToggle }: { choice: AgentChoice; open: boolean; onToggle: () => void }) {
  if (choice.problems.length === 0) return null;
  return (
    <button type="button" className={`${PILL_CLASS} text-sap`} aria-expanded={open} onClick={onToggle}>
      {choice.problems.length === 1 ? "1 problem" : `${choice.problems.length} problems`}
      {open ? " ▴" : " ▾"}
    </button>
  );
}

function KindRow({
  kind,
  state,
  choose,
  choices,
  panel,
  adding,
  setAdding,
  toggle,
  disabled,
  missing,
  fresh,
  onNavigate,
  put,
  onMake,
  builder,
}: {
  kind: (typeof WORK_KINDS)[number];
  state: KindState;
  choose: (name: string) => AgentChoice;
  choices: AgentChoice[];
  panel: "pick" | "fallbacks" | "more" | "builder" | null;
  adding: boolean;
  setAdding: (on: boolean) => void;
  toggle: (which: "pick" | "fallbacks" | "more") => void;
  disabled: boolean;
  missing: string[];
  fresh: string | null;
  onNavigate: (target: string) => void;
  put: (change: Record<string, unknown>) => void;
  onMake: () => void;
  builder: ReactNode;
}) {
  const chain = routingChain(state).map(choose);
  const stored = storedList(state);
  const first = chain[0];
  const fallbacks = chain.slice(1);
  const [problemsOf, setProblemsOf] = useState<string | null>(null);
  // The inline model picker closes on Escape like the page's other choosers.
  useLayer(panel === "pick", "popup", () => toggle("pick"));
  const toggles = {
    pick: useRef<HTMLButtonElement>(null),
    fallbacks: useRef<HTMLButtonElement>(null),
    more: useRef<HTMLButtonElement>(null),
  };
  // A panel that closes with the focus inside it gives the keyboard back to its toggle; the builder, opened
  // from the picker, to the picker's.
  useFocusBack(panel, (was) => toggles[was === "builder" ? "pick" : was].current);
  const [text, setText] = useState(state.instructions);
  useEffect(() => setText(state.instructions), [state.instructions]);
  const runner = chain.find((c) => c.ok);
  const needsConnect = (c: AgentChoice | undefined) => c && (c.blocker === "not_installed" || c.blocker === "signed_out") && c.provider;

  let notice: ReactNode = null;
  if (!runner) {
    notice = (
      <>
        Nothing here can run this now{first ? `: ${first.label} can't (${first.why})` : ""}. This work waits.{" "}
        {needsConnect(first) && <ConnectLink provider={first!.provider!} onNavigate={onNavigate} />}
      </>
    );
  } else if (state.learned) {
    notice = (
      <>
        vostrel learned {choose(state.learned).label} does better here ·{" "}
        <button type="button" className="text-branch underline" disabled={disabled} onClick={() => put({ locked: true })}>
          use mine instead
        </button>
        <span className="block">Lock this row to keep your choice.</span>
      </>
    );
  } else if (first && !first.ok) {
    notice = (
      <>
        {first.label} can't run: {first.why}. {runner.label} runs it until then.{" "}
        {needsConnect(first) && <ConnectLink provider={first.provider!} onNavigate={onNavigate} />}
      </>
    );
  }

  return (
    <div className={`px-4 py-3 ${panel ? "bg-surface-2/60" : ""}`} data-testid={`kind-${kind.kind}`}>
      <div className="grid grid-cols-[10rem_1fr_1fr_auto] items-start gap-3">
        <div>
          <p className="text-sm font-semibold">{kind.name}</p>
          <p className="text-xs text-ink-3">{kind.blurb}</p>
        </div>
        <div className="min-w-0">
          <button ref={toggles.pick} type="button" aria-label={`${kind.name} runs on`} aria-expanded={panel === "pick"} onClick={() => toggle("pick")} className={`flex flex-wrap items-center gap-1.5 text-left text-sm ${first && !first.ok ? "opacity-60" : ""}`}>
            {first ? (
              <>
                <Badge provider={first.provider} />
                <span className={first.custom ? MONO_CLASS : "font-medium"}>{first.label}</span>
                {first.custom && first.provider !== null && <span className="text-ink-3">· {modelLabel(first.model)}</span>}
                <CostMark cost={first.cost} />
                <span className="text-xs text-ink-3">{first.speed}</span>
                {state.learned && <span className={`${PILL_CLASS} text-branch`}>learned</span>} ▾
              </>
            ) : (
              "Pick a model ▾"
            )}
          </button>
          {first && <ProblemsToggle choice={first} open={problemsOf === first.id} onToggle={() => setProblemsOf((o) => (o === first.id ? null : first.id))} />}
          {notice && <p className={`mt-1 text-xs ${runner && state.learned ? "text-ink-2" : "text-sap"}`}>{notice}</p>}
        </div>
        <button ref={toggles.fallbacks} type="button" aria-expanded={panel === "fallbacks"} className="text-left text-xs text-ink-2" onClick={() => toggle("fallbacks")}>
          If it's at its limit:{" "}
          {fallbacks.length === 0
            ? "the task waits"
            : fallbacks.map((c, i) => (
                <span key={c.id}>
                  {i > 0 && ", then "}
                  <span className={c.ok ? "" : "text-ink-3 line-through"}>{c.label}</span>
                </span>
              ))}{" "}
          fallbacks ({fallbacks.length}) {panel === "fallbacks" ? "▴" : "▾"}
        </button>
        <div className="flex items-center gap-1">
          <button
            type="button"
            aria-pressed={state.locked}
            disabled={disabled}
            title={state.locked ? "Locked: learning won't change this row. Click to let it." : "Learning may run a better model here. Click to lock your choice."}
            className={`${GHOST_BUTTON_CLASS} ${state.locked ? "text-branch" : ""}`}
            onClick={() => put({ locked: !state.locked })}
          >
            <LockIcon open={!state.locked} />
            {state.locked ? "Locked" : "Lock"}
          </button>
          <button ref={toggles.more} type="button" className={GHOST_BUTTON_CLASS} aria-expanded={panel === "more"} onClick={() => toggle("more")}>
            More {panel === "more" ? "▴" : "▾"}
          </button>
        </div>
      </div>
      {problemsOf && chain.find((c) => c.id === problemsOf) && <Problems choice={chain.find((c) => c.id === problemsOf)!} />}
      {panel === "pick" && (
        <div className="mt-3">
          {state.learned && <p className="mb-2 text-xs text-ink-2">Learning runs {choose(state.learned).label} here now. Picking one locks this row, so learning won't change it.</p>}
          <ChoiceList
            name={kind.name}
            choices={choices}
            skip={[]}
            current={state.model}
            fresh={fresh}
            missing={missing}
            onNavigate={onNavigate}
            onMake={onMake}
            onPick={(id) => {
              toggle("pick");
              put(pickModel(stored, id));
            }}
          />
        </div>
      )}
      {panel === "fallbacks" && (
        <div className="mt-3 text-sm">
          <p className="text-xs text-ink-3">Tried in order when the one before it is at its limit or can't run. None left: the task waits and you're told.</p>
          <ol aria-label={`${kind.name} fallbacks`} className="mt-2 flex flex-col gap-1">
            {fallbacks.length === 0 && <li className="text-ink-3">No fallbacks yet.</li>}
            {fallbacks.map((c) => {
              const position = stored.indexOf(c.id);
              const yourPick = state.learned !== null && position === 0;
              return (
                <li key={c.id} className="flex items-center gap-2">
                  <span className={c.ok ? "" : "text-ink-3 line-through"}>{c.label}</span>
                  <CostMark cost={c.cost} />
                  {!c.ok && <span className="text-xs text-sap">skipped: {c.why}</span>}
                  <ProblemsToggle choice={c} open={problemsOf === c.id} onToggle={() => setProblemsOf((o) => (o === c.id ? null : c.id))} />
                  <span className="ml-auto flex gap-1">
                    {yourPick ? (
                      <span className={`${PILL_CLASS} text-ink-2`}>your pick</span>
                    ) : (
                      <>
                        <button type="button" className={GHOST_BUTTON_CLASS} aria-label={`Move ${c.label} earlier`} disabled={disabled || !canMoveEarlier(position)} onClick={() => { const change = moveFallback(stored, position, -1); if (change) put(change); }}>
                          ↑
                        </button>
                        <button type="button" className={GHOST_BUTTON_CLASS} aria-label={`Move ${c.label} later`} disabled={disabled || !canMoveLater(stored, position)} onClick={() => { const change = moveFallback(stored, position, 1); if (change) put(change); }}>
                          ↓
                        </button>
                        <button type="button" className={GHOST_BUTTON_CLASS} aria-label={`Remove ${c.label}`} disabled={disabled || position < 1} onClick={() => put(removeFallback(stored, c.id))}>
                          ✕
                        </button>
                      </>
                    )}
                  </span>
                </li>
              );
            })}
            <li>
              <button type="button" className={GHOST_BUTTON_CLASS} aria-expanded={adding} onClick={() => setAdding(!adding)}>
                {adding ? "−" : "+"} Add a fallback
              </button>
            </li>
          </ol>
          {adding && (
            <ChoiceList
              name={`${kind.name} fallbacks`}
              choices={choices}
              skip={routingChain(state)}
              current={null}
              fresh={fresh}
              missing={missing}
              onNavigate={onNavigate}
              onPick={(id) => {
                setAdding(false);
                put(addFallback(stored, id));
              }}
            />
          )}
        </div>
      )}
      {panel === "more" && (
        <div className="mt-3 flex flex-col gap-2 text-sm">
          <span>Effort</span>
          <div role="group" aria-label={`${kind.name} effort`} className="flex gap-1">
            {["low", "medium", "high"].map((effort) => (
              <button key={effort} type="button" aria-pressed={state.effort === effort} disabled={disabled} className={`${BUTTON_CLASS} aria-pressed:border-branch aria-pressed:bg-branch-soft`} onClick={() => put({ effort })}>
                {effort}
              </button>
            ))}
          </div>
          <label htmlFor={`instructions-${kind.kind}`}>Instructions</label>
          <textarea
            id={`instructions-${kind.kind}`}
            className="rounded-md border border-line-strong bg-transparent p-2 text-sm"
            placeholder={`Added to whatever runs ${kind.name} work.`}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onBlur={() => {
              const change = instructionsChange(text, state.instructions);
              if (change) put(change);
            }}
          />
        </div>
      )}
      {panel === "builder" && builder}
    </div>
  );
}
