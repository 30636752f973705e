import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import {
  actionLabel,
  dateTimeText,
  decisionText,
  plainErrorText,
  presetName,
  ruleActionLabel,
  savedLastsText,
  type PermissionRule,
  type SavedAction,
} from "../../core/permissions";
import { ALERT_CLASS, BUTTON_CLASS, CARD_CLASS, GHOST_BUTTON_CLASS, PASS_BUTTON_CLASS, SECTION_TITLE_CLASS, TAG_CLASS } from "../../ui/uiClasses";
import {
  askRateText,
  BASELINE_TEXTS,
  CAPABILITY_GROUPS,
  LEVEL_LABELS,
  POLICY_VIEWS,
  restoreRule,
  savedCreateBody,
  type Level,
  type PolicyView,
  type ReportShape,
} from "./policyModel";
import { editorOpener, type ActivityEntry, type Feedback, type Policy, type Record_, type Run } from "./policyParts";
import { RuleEditor } from "./RuleEditor";
import { RulesView } from "./RulesView";
import { SavedActionEditor, SavedActionsList } from "./SavedActions";
import { countText } from "../../core/counts";
import { useFocusBack } from "../../ui/focus";
import { useMounted } from "../../core/mounted";

const ruleDetail = (rule: PermissionRule) => `${ruleActionLabel(rule)} · ${rule.label || rule.describe || rule.match}`;
const savedKind = (saved: SavedAction) => (saved.decision === "deny" ? "Deny" : "Approval");

export function PermissionsSettings({ client, rule, ask }: { client: DaemonClient; rule?: string; ask?: number }) {
  const [policy, setPolicy] = useState<Policy | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [view, setView] = useState<PolicyView>("groups");
  const [report, setReport] = useState<ReportShape | null>(null);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [activity, setActivity] = useState<ActivityEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<"new" | PermissionRule | null>(null);
  const [editingSaved, setEditingSaved] = useState<SavedAction | null>(null);
  const frame = useRef<HTMLElement>(null);
  const mounted = useMounted();

  const load = useCallback(async () => {
    await Promise.all([
      client.permissions().then(
        (answer) => {
          if (!mounted.current) return;
          setPolicy(answer as Policy);
          setLoadError(null);
        },
        (failure: unknown) => mounted.current && setLoadError(plainErrorText(failure)),
      ),
      client.permissionReport().then(
        (answer) => mounted.current && setReport(answer as ReportShape),
        () => mounted.current && setReport(null),
      ),
    ]);
  }, [client, mounted]);
  useEffect(() => void load(), [load]);

  // A rule named by the route opens once per (rule, ask) pair.
  const handled = useRef("");
  useEffect(() => {
    if (!rule || !policy) return;
    const pair = `${rule}:${ask ?? 0}`;
    if (pair === handled.current) return;
    const found = policy.rules?.find((r) => r.id === rule);
    if (!found) return;
    handled.current = pair;
    setView("advanced");
    setEditing(found);
    frame.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [rule, ask, policy]);

  // A view opened from the overview (advanced, saved actions, activity) replaces it in place: bring the
  // section's top into view, or the opened panel starts above what the user is looking at. Before the
  // paint, so no frame shows the panel out of view.
  const shownView = useRef(view);
  useLayoutEffect(() => {
    if (view === shownView.current) return;
    shownView.current = view;
    if (view !== "groups") frame.current?.scrollIntoView?.({ block: "start" });
  }, [view]);

  // A closed editor gives the keyboard back to what opened it, not to the body its sheet leaves it on.
  const openEditor =
    editing !== null ? JSON.stringify(["rule", editing === "new" ? null : editing.id]) : editingSaved !== null ? JSON.stringify(["saved", editingSaved.id]) : null;
  useFocusBack(openEditor, (was) => {
    if (openEditor !== null) return null;
    const [attribute, id] = JSON.parse(was) as ["rule" | "saved", string | null];
    return editorOpener(frame.current, id === null ? null : { attribute, id });
  });

  const run: Run = useCallback(
    async (work, next) => {
      setBusy(true);
      let done = false;
      try {
        await work();
        if (mounted.current) setFeedback({ ...next, failed: false });
        done = true;
      } catch (failure) {
        if (mounted.current) setFeedback({ text: plainErrorText(failure), failed: true });
      }
      await load();
      if (mounted.current) setBusy(false);
      return done;
    },
    [load, mounted],
  );
  const record: Record_ = useCallback((kind, what, detail) => {
    setActivity((log) => [{ kind, what, detail, at: Date.now() / 1000 }, ...log]);
  }, []);

  const removeRule = (target: PermissionRule) => {
    const detail = ruleDetail(target);
    const restore = () =>
      run(() => restoreRule(client, target), { text: "Rule restored." }).then((done) => done && record("Policy", "Rule restored", detail));
    void run(() => client.deletePermissionRule(target.id), {
      text: `${ruleActionLabel(target)} rule removed. Other matching rules still apply.`,
      undo: restore,
    }).then((done) => done && record("Policy", "Rule removed", detail));
  };
  const deleteSaved = (saved: SavedAction) => {
    const detail = `${actionLabel(saved.kind)} · ${saved.pattern}`;
    const restore = () =>
      run(() => client.createSavedAction(savedCreateBody(saved) as never), { text: "Restored." }).then((done) => done && record(savedKind(saved), "Saved action restored", detail),
      );
    void run(() => client.deleteSavedAction(saved.id), {
      text: `${detail} deleted. The next matching request follows your rules again.`,
      undo: restore,
    }).then((done) => done && record("Delete", "Saved action deleted", detail));
  };

  const ruleSaved = (what: string, detail: string) => {
    setEditing(null);
    record("Policy", what, detail);
    setFeedback({ text: `${what}.`, failed: false });
    void load();
  };
  const savedChanged = (saved: SavedAction) => {
    setEditingSaved(null);
    record(savedKind(saved), "Saved action changed", `${actionLabel(saved.kind)} · ${saved.decision} · ${saved.pattern} · ${savedLastsText(saved)}`);
    setFeedback({ text: `${actionLabel(saved.kind)} updated. Takes effect on the next matching request.`, failed: false });
    void load();
  };

  return (
    <section id="permissions" ref={frame} aria-labelledby="permissions-heading" data-testid="permissions-settings" className="flex flex-col gap-4">
      <div>
        <h2 id="permissions-heading" className={SECTION_TITLE_CLASS}>
          Permissions
        </h2>
        <p className="text-sm text-ink-2">What your agents do without asking, what asks you, and what is blocked. When two rules disagree, the deny wins.</p>
      </div>
      {view !== "groups" && (
        <div className="flex items-center gap-3">
          <button type="button" className={GHOST_BUTTON_CLASS} onClick={() => setView("groups")}>
            ← Back to permissions
          </button>
          <span className="text-sm font-medium">{POLICY_VIEWS[view]}</span>
        </div>
      )}
      {loadError !== null && (
        <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between gap-3`}>
          <span>Could not load the permission policy: {loadError}</span>
          <button type="button" className={BUTTON_CLASS} onClick={() => void load()}>
            Retry
          </button>
        </div>
      )}
      {feedback !== null && (
        <div className="flex items-center gap-3">
          <p
            data-testid="permissions-feedback"
            role={feedback.failed ? "alert" : "status"}
            className={feedback.failed ? "text-sm text-sap" : "text-sm text-ink-2"}
          >
            {feedback.text}
          </p>
          {feedback.undo && (
            <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void feedback.undo?.()}>
              Undo
            </button>
          )}
        </div>
      )}
      {policy !== null && view === "groups" && <Overview policy={policy} report={report} busy={busy} run={run} record={record} setView={setView} client={client} />}
      {policy !== null && view === "advanced" && (
        <RulesView client={client} policy={policy} busy={busy} run={run} record={record} onEdit={setEditing} onRemove={removeRule} />
      )}
      {policy !== null && view === "saved" && (
        <SavedActionsList saved={policy.saved ?? []} busy={busy} onEdit={setEditingSaved} onDelete={deleteSaved} />
      )}
      {policy !== null && view === "activity" && <PolicyActivity policy={policy} log={activity} />}
      {editing !== null && (
        <RuleEditor
          key={editing === "new" ? "new" : editing.id}
          client={client}
          rule={editing === "new" ? null : editing}
          rules={policy?.rules ?? []}
          onClose={() => setEditing(null)}
          onSaved={ruleSaved}
        />
      )}
      {editingSaved !== null && (
        <SavedActionEditor
          key={editingSaved.id}
          client={client}
          saved={editingSaved}
          onClose={() => setEditingSaved(null)}
          onDelete={() => {
            setEditingSaved(null);
            deleteSaved(editingSaved);
          }}
          onSaved={savedChanged}
        />
      )}
    </section>
  );
}

const LEVEL_PRESSED: Record<Level, string> = {
  deny: "bg-sap-soft text-sap",
  ask: "bg-branch-soft text-branch",
  allow: "bg-pass-soft text-pass",
  inherit: "bg-surface-2 text-ink",
};

export function LevelSwitch({
  label,
  value,
  levels,
  disabled,
  onPick,
}: {
  label: string;
  value: string;
  levels: readonly Level[];
  disabled: boolean;
  onPick: (level: Level) => void;
}) {
  return (
    <div role="group" aria-label={label} className="inline-flex overflow-hidden rounded-md border border-line-strong">
      {levels.map((level) => (
        <button
          key={level}
          type="button"
          aria-pressed={level === value}
          disabled={disabled}
          onClick={() => onPick(level)}
          className={`border-l border-line px-2.5 py-0.5 text-xs font-medium first:border-l-0 disabled:cursor-not-allowed disabled:opacity-60 ${
            level === value ? LEVEL_PRESSED[level] : "text-ink-2 hover:bg-surface-2"
          }`}
        >
          {LEVEL_LABELS[level]}
        </button>
      ))}
    </div>
  );
}

const levelLabel = (level: string) => LEVEL_LABELS[level as Level] ?? level;

function Overview({
  policy,
  report,
  busy,
  run,
  record,
  setView,
  client,
}: {
  policy: Policy;
  report: ReportShape | null;
  busy: boolean;
  run: Run;
  record: Record_;
  setView: (view: PolicyView) => void;
  client: DaemonClient;
}) {
  const [open, setOpen] = useState<string | null>(null);
  const rules = policy.rules ?? [];
  const customized = rules.some((r) => r.source !== "preset");
  const saved = policy.saved ?? [];

  const choosePreset = (name: string) => {
    const shown = presetName(name);
    void run(() => client.setPermissionPreset(name), { text: `${shown} loaded. Every rule it added can be edited or removed.` }).then((done) => done && record("Policy", `${shown} preset chosen`, "Its rules replace the earlier preset's; your own and learned rules stay"),
    );
  };

  return (
    <div className="flex flex-col gap-4">
      <Card>
        <div className="flex items-baseline justify-between gap-3">
          <div>
            <h3 className="text-sm font-semibold">Preset</h3>
            <p className="text-sm text-ink-2">A starting point. Picking one replaces the preset's rules and keeps your own.</p>
          </div>
          <span className="text-sm">
            <span data-testid="preset-name">{presetName(policy.preset)}</span>
            {customized && " · customized"}
          </span>
        </div>
        <div className="mt-3 grid gap-2 md:grid-cols-3">
          {(policy.presets ?? []).map((preset) => (
            <div
              key={preset.name}
              data-preset={preset.name}
              className={`flex flex-col gap-2 rounded-md border p-3 ${preset.current ? "border-branch bg-branch-soft" : "border-line"}`}
            >
              <div className="flex items-center gap-2 text-sm font-medium">
                {presetName(preset.name)}
                {preset.name === "autonomous" && <span className={`${TAG_CLASS} bg-pass-soft text-pass`}>RECOMMENDED</span>}
              </div>
              <p className="flex-1 text-xs text-ink-2">{preset.description}</p>
              {preset.current ? (
                <button type="button" className={BUTTON_CLASS} disabled>
                  Current
                </button>
              ) : (
                <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => choosePreset(preset.name)}>
                  Use {presetName(preset.name)}
                </button>
              )}
            </div>
          ))}
        </div>
      </Card>
      <p data-testid="ask-rate" aria-live="polite" className="text-sm text-ink-2">
        {askRateText(report)}
      </p>
      <div>
        <h3 className="text-sm font-semibold">Capabilities</h3>
        <p className="text-sm text-ink-2">
          Set a baseline for each group, then open it to override finer items. Combined commands (a && b | c) are checked part by part.
        </p>
      </div>
      <div data-testid="groups" className={`${CARD_CLASS} flex flex-col`}>
        {CAPABILITY_GROUPS.map((group) => {
          const entry = policy.groups?.find((g) => g.name === group.id);
          const baseline = entry?.baseline ?? policy.unmatched ?? "ask";
          const levelOf = (item: string) => entry?.subcategories?.[item] ?? "inherit";
          const overrides = group.items.filter((item) => levelOf(item.id) !== "inherit").length;
          const isOpen = open === group.id;
          return (
            <div key={group.id} data-group={group.id} className="border-t border-line first:border-t-0">
              <div className="flex flex-wrap items-center gap-3 px-4 py-3">
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-medium">
                    {group.name} <span className="text-xs font-normal text-ink-3">{group.items.length} items</span>
                  </div>
                  <div className="text-xs text-ink-2">
                    {BASELINE_TEXTS[baseline] ?? baseline} ·{" "}
                    {overrides === 0 ? "no overrides" : countText(overrides, "override")}
                  </div>
                </div>
                <LevelSwitch
                  label={`${group.name} baseline`}
                  value={baseline}
                  levels={["allow", "ask", "deny"]}
                  disabled={busy}
                  onPick={(level) =>
                    void run(() => client.setPermissionGroups({ [group.id]: { baseline: level } }), {
                      text: `${group.name} baseline: ${LEVEL_LABELS[level]}.`,
                    }).then((done) => done && record("Policy", `${group.name} baseline changed`, LEVEL_LABELS[level]))
                  }
                />
                <button
                  type="button"
                  aria-label={`Show ${group.name} items`}
                  aria-expanded={isOpen}
                  className={GHOST_BUTTON_CLASS}
                  onClick={() => setOpen(isOpen ? null : group.id)}
                >
                  {isOpen ? "▾" : "▸"}
                </button>
              </div>
              {isOpen && (
                <ul data-testid={`group-${group.id}`} className="flex flex-col bg-canvas-2 px-4">
                  {group.items.map((item) => {
                    const level = levelOf(item.id);
                    return (
                      <li key={item.id} data-sub={item.id} className="flex flex-wrap items-center gap-3 border-t border-line py-2 first:border-t-0">
                        <div className="min-w-0 flex-1">
                          <div className="text-sm">
                            {item.label}{" "}
                            {level === "inherit" ? (
                              <span className="text-xs text-ink-3">Inherits {levelLabel(baseline)}</span>
                            ) : (
                              <span data-testid="override-marker" className="text-xs text-branch">
                                {level === baseline
                                  ? `Pinned to ${levelLabel(level)} (same as group)`
                                  : `Overrides ${group.name}: ${levelLabel(baseline)} → ${levelLabel(level)}`}
                              </span>
                            )}
                          </div>
                          <div className="text-xs text-ink-3">{item.description}</div>
                        </div>
                        <LevelSwitch
                          label={`${item.label} level`}
                          value={level}
                          levels={["inherit", "allow", "ask", "deny"]}
                          disabled={busy}
                          onPick={(picked) =>
                            void run(() => client.setPermissionGroups({ [group.id]: { subcategories: { [item.id]: picked } } }), {
                              text: `${item.label}: ${picked === "inherit" ? `inherits ${levelLabel(baseline)}` : LEVEL_LABELS[picked]}.`,
                            }).then((done) => done && record("Policy", `${group.name} · ${item.label} changed`, picked === "inherit" ? "Inherits the group" : LEVEL_LABELS[picked]),
                            )
                          }
                        />
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          );
        })}
      </div>
      <Card>
        <div className="flex items-center justify-between gap-3">
          <div>
            <h3 data-testid="saved-count" className="text-sm font-semibold">
              {countText(saved.length, "saved action")}
            </h3>
            <p className="text-sm text-ink-2">Allows and denials you saved from the Inbox.</p>
          </div>
          <button type="button" className={BUTTON_CLASS} onClick={() => setView("saved")}>
            Manage saved actions
          </button>
        </div>
      </Card>
      <Card>
        <div className="flex items-center justify-between gap-3">
          <div>
            <h3 className="text-sm font-semibold">Advanced</h3>
            <p className="text-sm text-ink-2">{rules.length} rules in total. Search, filter and inspect every rule.</p>
          </div>
          <div className="flex gap-2">
            <button type="button" className={BUTTON_CLASS} onClick={() => setView("activity")}>
              Activity
            </button>
            <button type="button" className={PASS_BUTTON_CLASS} onClick={() => setView("advanced")}>
              Open advanced view
            </button>
          </div>
        </div>
      </Card>
    </div>
  );
}

function Card({ children }: { children: ReactNode }) {
  return <div className={`${CARD_CLASS} p-4`}>{children}</div>;
}

/** This visit's log, then the rules and saved actions the engine dates, newest first (ties keep order). */
export function activityEntries(policy: Policy, log: readonly ActivityEntry[]): ActivityEntry[] {
  const entries: ActivityEntry[] = [...log];
  for (const rule of policy.rules ?? []) {
    if ((rule.source === "user" || rule.source === "learned") && typeof rule.created === "number") {
      entries.push({
        kind: "Policy",
        what: rule.source === "learned" ? "Rule learned from your approvals" : "Rule added",
        detail: `${ruleActionLabel(rule)} · ${rule.label || rule.describe || rule.match} · ${decisionText(rule)}`,
        at: rule.created,
      });
    }
  }
  for (const saved of policy.saved ?? []) {
    if (typeof saved.created === "number") {
      entries.push({
        kind: savedKind(saved),
        what: saved.decision === "deny" ? "Denial saved" : "Approval saved",
        detail: `${actionLabel(saved.kind)} · ${saved.pattern} · ${savedLastsText(saved)}`,
        at: saved.created,
      });
    }
  }
  return entries.map((entry, index) => ({ entry, index })).sort((a, b) => b.entry.at - a.entry.at || a.index - b.index).map(({ entry }) => entry);
}

function PolicyActivity({ policy, log }: { policy: Policy; log: readonly ActivityEntry[] }) {
  const entries = activityEntries(policy, log);
  return (
    <div data-testid="activity" className={`${CARD_CLASS} flex flex-col gap-2 p-4`}>
      <h3 className="text-sm font-semibold">Permission activity</h3>
      <p className="text-sm text-ink-2">Rule changes, saved approvals and denials, newest first.</p>
      {entries.length === 0 ? (
        <p className="text-sm text-ink-3">Nothing yet.</p>
      ) : (
        <ul className="flex flex-col">
          {entries.map((entry, i) => (
            <li key={i} className="grid grid-cols-[6rem_1fr] gap-3 border-t border-line py-2 text-sm first:border-t-0">
              <span className="text-xs text-ink-3">{entry.kind}</span>
              <span>
                <span className="font-medium">{entry.what}</span>
                <span className="block text-xs text-ink-2">
                  {entry.detail} · {dateTimeText(entry.at)}
                </span>
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
