import { useRef, useState } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import {
  actionLabel,
  plainErrorText,
  savedLastsText,
  savedScopeChoices,
  specificTarget,
  splitMinutes,
  toMinutes,
  type SavedAction,
  type ScopeChoice,
} from "../../core/permissions";
import { useMounted } from "../../core/mounted";
import { sameJson } from "../../core/share";
import { useEditorLeave } from "../../core/unsavedEdits";
import { Sheet } from "../../ui/Sheet";
import { ALERT_CLASS, CARD_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, MONO_CLASS, PASS_BUTTON_CLASS, PILL_CLASS } from "../../ui/uiClasses";
import { DurationField, EditorSection, type Duration } from "./RuleEditor";
import { KeptNotice, RowEditRemove } from "./policyParts";

export const SPECIFIC_TARGET_KINDS = new Set(["read", "write", "edit", "bash", "fetch"]);
const LASTS_NOTES: Record<string, string> = {
  session: "Ends when the session it was saved in closes.",
  forever: "Stays until you delete it here.",
  time: "Expires after this time, counted from when you save.",
};

export function SavedActionsList({
  saved,
  busy,
  onEdit,
  onDelete,
}: {
  saved: readonly SavedAction[];
  busy: boolean;
  onEdit: (saved: SavedAction) => void;
  onDelete: (saved: SavedAction) => void;
}) {
  return (
    <div className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
      <div>
        <h3 className="text-sm font-semibold">Your saved actions</h3>
        <p className="text-sm text-ink-2">
          Allows and denials you saved from the Inbox. Open one to change its scope, decision or how long it lasts, or delete it. Your rules are still checked on
          every use.
        </p>
      </div>
      {saved.length === 0 ? (
        <p className="text-sm text-ink-3">No saved actions. Allow or deny something in the Inbox and choose to remember it.</p>
      ) : (
        <table data-testid="saved" className="w-full text-sm">
          <thead>
            <tr className="text-left text-xs text-ink-3">
              <th className="py-1 font-medium">Action & scope</th>
              <th className="py-1 font-medium">Decision</th>
              <th className="py-1 font-medium">Lasts</th>
              <th className="w-20 py-1">
                <span className="sr-only">Buttons</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {saved.map((s) => (
              <tr key={s.id} data-saved={s.id} className={`border-t border-line align-top ${s.expired ? "opacity-55" : ""}`}>
                <td className="py-2 pr-3">
                  <span className="font-medium">{actionLabel(s.kind)}</span>
                  <div className="text-ink-2">
                    <span className={`${MONO_CLASS} break-all`}>{s.pattern}</span>
                    {s.note ? ` · ${s.note}` : ""}
                  </div>
                </td>
                <td className="py-2 pr-3">
                  {s.decision === "deny" ? (
                    <span className={`${PILL_CLASS} text-sap`}>Denied</span>
                  ) : (
                    <span className={`${PILL_CLASS} text-pass`}>Allowed</span>
                  )}
                </td>
                <td className="py-2 pr-3 text-ink-2">{savedLastsText(s)}</td>
                <td className="py-2 text-right whitespace-nowrap">
                  <RowEditRemove
                    editLabel={`Edit ${actionLabel(s.kind)} saved action`}
                    editTitle="Edit"
                    removeLabel={`Delete ${actionLabel(s.kind)} saved action`}
                    removeTitle="Delete"
                    busy={busy}
                    onEdit={() => onEdit(s)}
                    onRemove={() => onDelete(s)}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

/** The PUT body of an edited saved action, or the error text to show. */
export function savedUpdateBody(
  saved: SavedAction,
  choices: readonly ScopeChoice[],
  form: { scope: string; typed: string; decision: string; life: string; duration: Duration },
): Record<string, unknown> | string {
  const chosen = form.scope === "specific" ? specificTarget(saved, form.typed) : choices.find((c) => c.value === form.scope);
  if (typeof chosen === "string") return chosen;
  if (!chosen) return "Choose a scope.";
  const minutes = form.life === "time" ? toMinutes(form.duration.amount, form.duration.unit) : null;
  if (form.life === "time" && !(minutes! > 0)) return "Choose a positive duration.";
  const requestRoot = saved.request?.repo_root;
  const repo = chosen.value === "all" ? null : (saved.repo ?? (typeof requestRoot === "string" && requestRoot !== "" ? requestRoot : null));
  const body: Record<string, unknown> = {
    pattern: chosen.pattern,
    scope: chosen.value,
    level: chosen.level ?? null,
    decision: form.decision,
    life: form.life,
    minutes,
    note: chosen.label,
  };
  if (repo !== (saved.repo ?? null)) body.repo = repo;
  return body;
}

export function SavedActionEditor({
  client,
  saved,
  onClose,
  onDelete,
  onSaved,
}: {
  client: DaemonClient;
  saved: SavedAction;
  onClose: () => void;
  onDelete: () => void;
  onSaved: (saved: SavedAction) => void;
}) {
  const [choices] = useState(() => savedScopeChoices(saved));
  const [start] = useState(() => {
    const split = splitMinutes(saved.minutes ?? 30);
    return {
      scope: (choices.find((c) => c.pattern === saved.pattern) ?? choices[0])?.value ?? "",
      typed: saved.pattern,
      decision: saved.decision,
      life: saved.life ?? "forever",
      duration: { amount: split.value, unit: split.unit } as Duration,
    };
  });
  const [scope, setScope] = useState(start.scope);
  const [typed, setTyped] = useState(start.typed);
  const [decision, setDecision] = useState(start.decision);
  const [life, setLife] = useState(start.life);
  const [duration, setDuration] = useState<Duration>(start.duration);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const mounted = useMounted();
  const firstField = useRef<HTMLSelectElement>(null);
  // A click beside the sheet, its close button or Escape keeps a changed saved action; Cancel discards it.
  const { leave, notice } = useEditorLeave(!sameJson({ scope, typed, decision, life, duration }, start), "The saved action", () => firstField.current?.focus());

  const scopeText = scope === "specific" ? typed.trim() || "a specific target" : (choices.find((c) => c.value === scope)?.label ?? "");
  const lasts = life === "session" ? "this session" : life === "forever" ? "until deleted" : `${duration.amount} ${duration.unit}`;

  const save = async () => {
    const body = savedUpdateBody(saved, choices, { scope, typed, decision, life, duration });
    if (typeof body === "string") {
      setError(body);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const answer = (await client.updateSavedAction(saved.id, body as never)) as unknown as SavedAction;
      if (mounted.current) onSaved(answer);
    } catch (failure) {
      if (mounted.current) setError(plainErrorText(failure));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const footer = (
    <>
      {notice !== null && <KeptNotice notice={notice} />}
      <button type="button" className={`${GHOST_BUTTON_CLASS} text-fail`} disabled={saving} onClick={onDelete}>
        Delete
      </button>
      <span className="flex-1" />
      <button type="button" className={GHOST_BUTTON_CLASS} onClick={onClose}>
        Cancel
      </button>
      <button type="button" className={PASS_BUTTON_CLASS} disabled={saving} onClick={() => void save()}>
        {saving ? "Saving…" : "Save changes"}
      </button>
    </>
  );

  return (
    <Sheet label="Saved action editor" testId="saved-editor" title="Edit saved action" fixed onClose={() => leave(onClose)} footer={footer}>
      <EditorSection title="1. What it covers" blurb="The action and scope this saved decision applies to. Narrow the scope to be asked again outside it.">
        <span className="text-sm text-ink-2">Action</span>
        <input readOnly aria-label="Action" className={INPUT_CLASS} value={actionLabel(saved.kind)} />
        <span className="text-sm text-ink-2">Scope</span>
        <select ref={firstField} aria-label="Scope" className={INPUT_CLASS} value={scope} onChange={(e) => setScope(e.target.value)}>
          {choices.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
          {SPECIFIC_TARGET_KINDS.has(saved.kind) && <option value="specific">A specific target inside the current scope…</option>}
        </select>
        {scope === "specific" && (
          <>
            <span className="text-sm text-ink-2">Specific target</span>
            <input aria-label="Specific target" className={`${INPUT_CLASS} font-mono`} value={typed} onChange={(e) => setTyped(e.target.value)} />
          </>
        )}
        <p className="text-xs text-ink-3 sm:col-span-2">Your rules still limit where it applies.</p>
      </EditorSection>
      <EditorSection title="2. Decision" blurb="What happens the next time a request matches, without asking you.">
        <span className="text-sm text-ink-2">Decision</span>
        <select aria-label="Decision" className={INPUT_CLASS} value={decision} onChange={(e) => setDecision(e.target.value)}>
          <option value="allow">Allow without asking</option>
          <option value="deny">Deny without asking</option>
        </select>
      </EditorSection>
      <EditorSection title="3. How long it lasts" blurb="Your rules are still checked on every use.">
        <span className="text-sm text-ink-2">Lasts</span>
        <select aria-label="Lasts" className={INPUT_CLASS} value={life} onChange={(e) => setLife(e.target.value)}>
          {saved.session && <option value="session">This session</option>}
          <option value="time">Custom duration</option>
          <option value="forever">Until deleted</option>
        </select>
        {life === "time" && (
          <>
            <span className="text-sm text-ink-2">Duration</span>
            <DurationField name="Saved action duration" value={duration} onChange={setDuration} />
          </>
        )}
        <p className="text-xs text-ink-3 sm:col-span-2">{LASTS_NOTES[life]}</p>
      </EditorSection>
      <p data-testid="saved-summary" aria-live="polite" className="text-sm text-ink-2">
        {decision === "deny" ? "Deny" : "Allow"} without asking · {actionLabel(saved.kind)} · {scopeText} · {lasts}
      </p>
      {error !== null && (
        <p role="alert" className={ALERT_CLASS}>
          {error}
        </p>
      )}
    </Sheet>
  );
}
