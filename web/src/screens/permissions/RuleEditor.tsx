import { useRef, useState, type ReactNode } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import {
  actionLabel,
  dateTimeText,
  decisionLabel,
  DURATION_UNITS,
  findConflicts,
  limitsText,
  MATCH_TYPES,
  plainErrorText,
  PUSH_ARROW,
  PUSH_LEVEL_LABELS,
  PUSH_LEVELS,
  RULE_DECISIONS,
  ruleActionLabel,
  splitMinutes,
  strictness,
  toMinutes,
  type Conflict,
  type PermissionRule,
  type RuleLimits,
} from "../../core/permissions";
import { useMounted } from "../../core/mounted";
import { sameJson } from "../../core/share";
import { useEditorLeave } from "../../core/unsavedEdits";
import { Sheet } from "../../ui/Sheet";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, KICKER_CLASS, MONO_CLASS, PASS_BUTTON_CLASS, SAP_BUTTON_CLASS } from "../../ui/uiClasses";
import { autoResolve, autoResolvePlan, replaceConflicting, saveRule } from "./policyModel";
import { KeptNotice } from "./policyParts";

export const RULE_ACTIONS = ["read", "write", "edit", "bash", "push", "fetch", "mcp", "other"] as const;
export const MATCH_LABELS: Record<string, string> = { exact: "Is exactly", prefix: "Starts with", glob: "Matches pattern" };
const LIFETIMES = [
  { value: "once", label: "Never: ask every time" },
  { value: "session", label: "This session" },
  { value: "time", label: "Up to a duration" },
  { value: "forever", label: "Until revoked" },
];
const LIFETIME_NOTES: Record<string, string> = {
  once: "Each request asks: an approval is never saved.",
  session: "An approval ends with the session it was given in.",
  forever: "Approvals can be saved until you delete them in Saved actions.",
  time: "You may approve once or for up to this long. Time starts when you approve.",
};
const TARGET_PLACEHOLDERS: Record<string, string> = {
  push: "* → @default",
  bash: "npm test",
  fetch: "https://docs.example.com/*",
  mcp: "mcp__github__create_issue",
};

const isBuiltIn = (matchType: string) => !(MATCH_TYPES as readonly string[]).includes(matchType) && matchType !== "push";
const isPushLevel = (text: string) => (PUSH_LEVELS as readonly string[]).includes(text);

export interface Duration {
  amount: number;
  unit: string;
}

export interface EditorState {
  action: string;
  matchType: string;
  target: string;
  name: string;
  decision: string;
  maxScope: string;
  life: string;
  approval: Duration;
  timed: boolean;
  duration: Duration;
}

export function editorStart(rule: PermissionRule | null): EditorState {
  const push = rule?.match_type === "push";
  const split = splitMinutes(rule?.limits?.minutes ?? 30);
  return {
    action: push ? "push" : (rule?.kind ?? "bash"),
    matchType: rule?.match_type ?? "exact",
    target: rule?.match ?? "",
    name: rule?.label ?? "",
    decision: rule?.decision ?? "ask",
    maxScope: rule?.limits?.max_scope ?? (push ? "destination" : ""),
    life: rule?.limits?.life ?? "session",
    approval: { amount: split.value, unit: split.unit },
    timed: typeof rule?.expires === "number" && !rule.expired,
    duration: { amount: 1, unit: "hours" },
  };
}

export function changeAction(state: EditorState, action: string): EditorState {
  const next = { ...state, action };
  if (action === "push") {
    next.matchType = "push";
    if (next.maxScope === "") next.maxScope = "destination";
    return next;
  }
  if (state.matchType === "push" || isBuiltIn(state.matchType)) {
    next.matchType = "exact";
    next.target = "";
  }
  if (state.action === "push" && isPushLevel(next.maxScope)) next.maxScope = "";
  return next;
}

function editedLimits(state: EditorState): RuleLimits {
  const limits: RuleLimits = { life: state.life };
  if (state.life === "time") limits.minutes = toMinutes(state.approval.amount, state.approval.unit);
  if (state.maxScope.trim() !== "") limits.max_scope = state.maxScope.trim();
  return limits;
}

export function editedRule(state: EditorState, id: string | null): PermissionRule {
  return {
    id: id ?? "",
    kind: state.action === "push" ? "bash" : state.action,
    match: state.target.trim(),
    match_type: state.matchType,
    decision: state.decision,
    label: state.name.trim(),
  };
}

export function ruleBody(state: EditorState): Record<string, unknown> {
  const rule = editedRule(state, null);
  const body: Record<string, unknown> = {
    kind: rule.kind,
    match: rule.match,
    match_type: rule.match_type,
    decision: rule.decision,
    label: rule.label,
    limits: state.decision === "ask" ? editedLimits(state) : null,
  };
  if (state.decision === "allow") {
    if (state.timed) body.minutes = toMinutes(state.duration.amount, state.duration.unit);
    else body.expires = null;
  }
  return body;
}

export function checkRule(state: EditorState): string | null {
  if (state.target.trim() === "") return "Choose a target: the files, command, URL or tool this rule covers.";
  if (state.action === "push" && !state.target.includes(PUSH_ARROW)) return "A push rule's target is “source → destination”, for example * → @default.";
  if (state.decision === "ask" && state.life === "time" && !(toMinutes(state.approval.amount, state.approval.unit) > 0)) return "Choose a positive duration.";
  if (state.decision === "allow" && state.timed && !(toMinutes(state.duration.amount, state.duration.unit) > 0)) return "Choose a positive duration.";
  return null;
}

export function EditorSection({ title, blurb, children }: { title: string; blurb: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">{title}</h3>
      <p className="text-xs text-ink-2">{blurb}</p>
      <div className="grid items-center gap-x-4 gap-y-2 sm:grid-cols-[10rem_1fr]">{children}</div>
    </section>
  );
}

export function DurationField({ value, name, onChange }: { value: Duration; name: string; onChange: (value: Duration) => void }) {
  return (
    <span className="flex items-center gap-2">
      <input
        type="number"
        min={1}
        aria-label={name}
        className={`${INPUT_CLASS} w-20`}
        value={Number.isFinite(value.amount) ? value.amount : ""}
        onChange={(e) => onChange({ ...value, amount: e.target.valueAsNumber })}
      />
      <select aria-label={`${name} unit`} className={INPUT_CLASS} value={value.unit} onChange={(e) => onChange({ ...value, unit: e.target.value })}>
        {DURATION_UNITS.map((u) => (
          <option key={u.value} value={u.value}>
            {u.value}
          </option>
        ))}
      </select>
    </span>
  );
}

export function RuleCard({ rule, tag }: { rule: PermissionRule; tag: string }) {
  return (
    <div className="flex flex-col gap-1 rounded-md border border-line p-3">
      <span className={KICKER_CLASS}>{tag}</span>
      <span className="text-sm font-medium">
        {ruleActionLabel(rule)} · {decisionLabel(rule.decision)}
      </span>
      <span className={`${MONO_CLASS} break-all text-ink-2`}>{rule.label || rule.describe || `${rule.match_type} ${rule.match}`}</span>
    </div>
  );
}

const Label = ({ children, htmlFor }: { children: ReactNode; htmlFor?: string }) => (
  <label htmlFor={htmlFor} className="text-sm text-ink-2">
    {children}
  </label>
);

export function RuleEditor({
  client,
  rule,
  rules,
  onClose,
  onSaved,
}: {
  client: DaemonClient;
  rule: PermissionRule | null;
  rules: readonly PermissionRule[];
  onClose: () => void;
  onSaved: (what: string, detail: string) => void;
}) {
  const [start] = useState(() => editorStart(rule));
  const [state, setState] = useState(start);
  const [conflicts, setConflicts] = useState<Conflict[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const mounted = useMounted();
  const firstField = useRef<HTMLSelectElement>(null);
  // A click beside the sheet, its close button or Escape keeps a changed rule; Cancel discards it.
  const { leave, notice } = useEditorLeave(!sameJson(state, start), "The rule", () => firstField.current?.focus());
  const put = (patch: Partial<EditorState>) => setState((s) => ({ ...s, ...patch }));
  const id = rule?.id ?? null;
  const edited = editedRule(state, id);
  const detail = `${ruleActionLabel(edited)} · ${edited.label || edited.match} · ${decisionLabel(edited.decision)}`;

  const talk = async (work: () => Promise<unknown>, what: string) => {
    setSaving(true);
    setError(null);
    try {
      await work();
      if (mounted.current) onSaved(what, detail);
    } catch (failure) {
      if (mounted.current) setError(plainErrorText(failure));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const save = () => {
    const problem = checkRule(state);
    if (problem) {
      setError(problem);
      return;
    }
    const found = findConflicts(edited, rules);
    if (found.length > 0) {
      setError(null);
      setConflicts(found);
      return;
    }
    void talk(() => saveRule(client, id, ruleBody(state)), id ? "Rule saved" : "Rule added");
  };

  const builtIn = isBuiltIn(state.matchType);
  const push = state.action === "push";
  const title = conflicts ? "Resolve conflicting rules" : id ? "Edit rule" : "New rule";

  const kept = notice === null ? null : <KeptNotice notice={notice} />;
  const footer = conflicts ? (
    kept
  ) : (
    <>
      {kept}
      <p data-testid="rule-summary" aria-live="polite" className="min-w-0 flex-1 text-sm text-ink-2">
        {ruleActionLabel(edited)} · {edited.label || edited.match || "no target yet"} · {decisionLabel(state.decision)}
        {state.decision === "ask"
          ? ` · ${limitsText(editedLimits(state))}`
          : state.decision === "allow" && state.timed
            ? ` · for ${state.duration.amount} ${state.duration.unit}`
            : ""}
      </p>
      <button type="button" className={GHOST_BUTTON_CLASS} onClick={onClose}>
        Cancel
      </button>
      <button type="button" className={PASS_BUTTON_CLASS} disabled={saving} onClick={save}>
        {saving ? "Saving…" : "Save rule"}
      </button>
    </>
  );

  return (
    <Sheet label="Rule editor" testId="rule-editor" title={title} fixed onClose={() => leave(onClose)} footer={footer}>
      {conflicts ? (
        <ConflictReview
          edited={edited}
          conflicts={conflicts}
          saving={saving}
          error={error}
          onKeep={onClose}
          onBack={() => setConflicts(null)}
          onReplace={() =>
            void talk(() => replaceConflicting(client, id, ruleBody(state), conflicts), "Conflict resolved: your rule replaced the conflicting ones")
          }
          onAutoResolve={(plan) =>
            void talk(() => autoResolve(client, id, ruleBody(state), plan), "Conflict resolved: the stricter decision wins where the rules meet")
          }
        />
      ) : (
        <>
          <EditorSection title="1. Action" blurb="The kind of request this rule covers, and which ones.">
            <Label htmlFor="rule-action">Action</Label>
            <select ref={firstField} id="rule-action" className={INPUT_CLASS} value={state.action} onChange={(e) => setState((s) => changeAction(s, e.target.value))}>
              {RULE_ACTIONS.map((a) => (
                <option key={a} value={a}>
                  {a === "push" ? "Push commits" : actionLabel(a)}
                </option>
              ))}
            </select>
            {!push && (
              <>
                <Label htmlFor="rule-match">Match</Label>
                <select id="rule-match" className={INPUT_CLASS} value={state.matchType} onChange={(e) => put({ matchType: e.target.value })}>
                  {builtIn && <option value={state.matchType}>Built-in: {state.matchType}</option>}
                  {MATCH_TYPES.map((m) => (
                    <option key={m} value={m}>
                      {MATCH_LABELS[m]}
                    </option>
                  ))}
                </select>
              </>
            )}
            <Label htmlFor="rule-target">Target</Label>
            <span className="flex flex-col gap-1">
              <input
                id="rule-target"
                className={`${INPUT_CLASS} font-mono`}
                readOnly={builtIn}
                placeholder={TARGET_PLACEHOLDERS[state.action] ?? "docs/**"}
                value={state.target}
                onChange={(e) => put({ target: e.target.value })}
              />
              {(builtIn || push || state.matchType === "glob") && (
                <span className="text-xs text-ink-3">
                  {builtIn
                    ? "A built-in matcher: vostrel decides what it covers. Pick another match to write your own target."
                    : push
                      ? "source → destination; * for any branch, @default for the repo's default branch."
                      : "* matches anything; docs/** matches files in docs and its folders."}
                </span>
              )}
            </span>
            <Label htmlFor="rule-name">Name (optional)</Label>
            <input
              id="rule-name"
              aria-label="Rule name"
              className={INPUT_CLASS}
              placeholder="Shown in the rules list"
              value={state.name}
              onChange={(e) => put({ name: e.target.value })}
            />
          </EditorSection>
          <EditorSection title="2. Access" blurb="Whether the action runs automatically, asks you, or is blocked.">
            <Label htmlFor="rule-decision">Decision</Label>
            <select id="rule-decision" className={INPUT_CLASS} value={state.decision} onChange={(e) => put({ decision: e.target.value })}>
              {RULE_DECISIONS.map((d) => (
                <option key={d.value} value={d.value}>
                  {d.label}
                </option>
              ))}
            </select>
          </EditorSection>
          {state.decision === "ask" && (
            <EditorSection title="3. Approval limits" blurb="How far an approval you give from the Inbox may reach, and how long it may be remembered.">
              {push ? (
                <>
                  <Label htmlFor="rule-scope">Maximum approval scope</Label>
                  <select id="rule-scope" className={INPUT_CLASS} value={state.maxScope} onChange={(e) => put({ maxScope: e.target.value })}>
                    {PUSH_LEVELS.map((level) => (
                      <option key={level} value={level}>
                        {PUSH_LEVEL_LABELS[level]}
                      </option>
                    ))}
                  </select>
                </>
              ) : (
                <>
                  <Label htmlFor="rule-scope">Approvals stay within</Label>
                  <input
                    id="rule-scope"
                    className={`${INPUT_CLASS} font-mono`}
                    placeholder="Anything (leave empty)"
                    value={state.maxScope}
                    onChange={(e) => put({ maxScope: e.target.value })}
                  />
                </>
              )}
              <Label htmlFor="rule-life">Remember approvals for</Label>
              <select id="rule-life" className={INPUT_CLASS} value={state.life} onChange={(e) => put({ life: e.target.value })}>
                {LIFETIMES.map((l) => (
                  <option key={l.value} value={l.value}>
                    {l.label}
                  </option>
                ))}
              </select>
              {state.life === "time" && (
                <>
                  <Label>Longest approval</Label>
                  <DurationField name="Longest approval" value={state.approval} onChange={(approval) => put({ approval })} />
                </>
              )}
              <p className="text-xs text-ink-3 sm:col-span-2">{LIFETIME_NOTES[state.life]}</p>
            </EditorSection>
          )}
          {state.decision === "allow" && (
            <EditorSection title="3. Rule lifetime" blurb="How long this automatic rule stays active.">
              <Label htmlFor="rule-lifetime">Active</Label>
              <select
                id="rule-lifetime"
                aria-label="Rule lifetime"
                className={INPUT_CLASS}
                value={state.timed ? "timed" : "forever"}
                onChange={(e) => put({ timed: e.target.value === "timed" })}
              >
                <option value="forever">Until removed</option>
                <option value="timed">For a duration</option>
              </select>
              {state.timed && (
                <>
                  <Label>Duration</Label>
                  <DurationField name="Rule duration" value={state.duration} onChange={(duration) => put({ duration })} />
                </>
              )}
              {typeof rule?.expires === "number" && (
                <p className="text-xs text-ink-3 sm:col-span-2">
                  {rule.expired ? `Expired ${dateTimeText(rule.expires)}. Saving restarts it.` : `Now active until ${dateTimeText(rule.expires)}. Saving restarts it.`}
                </p>
              )}
            </EditorSection>
          )}
          {error !== null && (
            <p role="alert" className={ALERT_CLASS}>
              {error}
            </p>
          )}
        </>
      )}
    </Sheet>
  );
}

function ConflictReview({
  edited,
  conflicts,
  saving,
  error,
  onKeep,
  onBack,
  onReplace,
  onAutoResolve,
}: {
  edited: PermissionRule;
  conflicts: Conflict[];
  saving: boolean;
  error: string | null;
  onKeep: () => void;
  onBack: () => void;
  onReplace: () => void;
  onAutoResolve: (plan: NonNullable<ReturnType<typeof autoResolvePlan>>) => void;
}) {
  const certain = conflicts.every((c) => c.certain);
  const plan = autoResolvePlan(edited, conflicts);
  const strictest = [edited, ...conflicts.map((c) => c.rule)].reduce((a, b) => (strictness(b.decision) > strictness(a.decision) ? b : a));
  return (
    <div data-testid="conflict-review" className="flex flex-col gap-4">
      <div className="flex flex-col gap-1 rounded-md bg-branch-soft p-3 text-sm">
        <span className={KICKER_CLASS}>
          {conflicts.length} {certain ? (conflicts.length === 1 ? "conflict" : "conflicts") : "possible overlap"} found
        </span>
        <h3 className="font-semibold">Different decisions for the same requests</h3>
        <p>
          These rules cover some of the same requests as yours and disagree on whether {ruleActionLabel(edited).toLowerCase()} is allowed, asks, or is
          blocked.
        </p>
        <p>Until resolved: {decisionLabel(strictest.decision)} wins on the shared requests.</p>
        {plan === null && <p>Some of these patterns can't be proven to overlap or to be apart, so they can't be resolved automatically.</p>}
      </div>
      <div className="grid gap-2 sm:grid-cols-2">
        <RuleCard rule={edited} tag="Your unsaved rule" />
        {conflicts.map(({ rule }) => (
          <RuleCard key={rule.id} rule={rule} tag={`Existing rule · ${rule.source ?? "user"}`} />
        ))}
      </div>
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON_CLASS} disabled={saving} onClick={onKeep}>
          Keep existing rules
        </button>
        <button type="button" className={SAP_BUTTON_CLASS} disabled={saving} onClick={onReplace}>
          Use my new rule
        </button>
        <button type="button" className={PASS_BUTTON_CLASS} disabled={saving || plan === null} onClick={() => plan && onAutoResolve(plan)}>
          Auto-resolve
        </button>
      </div>
      <p className="text-xs text-ink-3">
        Keep existing discards your changes. Use my new rule removes the conflicting rules. Auto-resolve keeps the stricter decision on the shared requests by
        adding an exception to the other rule.
      </p>
      <button type="button" className={`${GHOST_BUTTON_CLASS} self-start`} onClick={onBack}>
        Back to editing
      </button>
      {error !== null && (
        <p role="alert" className={ALERT_CLASS}>
          {error}
        </p>
      )}
    </div>
  );
}
