import { useState } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import { PHASE_LABELS, checkedAgo, goalPhase, milestoneLabel, useGoalEntry, type Goal } from "../../core/goal";
import { openSafe } from "../../core/openAddress";
import { usePrReadiness } from "../../core/readiness";
import type { AppStore } from "../../core/store";
import { ALERT_CLASS, BUTTON_CLASS } from "../../ui/uiClasses";

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export function ringStops(done: boolean, passed: number, count: number): { p: number; q: number } {
  if (done) return { p: 100, q: 100 };
  if (count === 0) return { p: 0, q: 0 };
  return { p: (passed / count) * 100, q: (Math.min(passed + 1, count) / count) * 100 };
}

function Ring({ p, q }: { p: number; q: number }) {
  return (
    <span
      aria-hidden="true"
      className="side-ring flex-none"
      style={{ background: `conic-gradient(var(--pass) 0 ${p}%, var(--branch) ${p}% ${q}%, var(--line) ${q}% 100%)` }}
    />
  );
}

function GoalBody({
  goal,
  client,
  root,
  paused,
  readiness,
  onReview,
  openUrl,
  onClose,
  refetch,
  loadError,
}: {
  goal: Goal;
  client: DaemonClient;
  root: string;
  paused: boolean;
  readiness: ReturnType<typeof usePrReadiness>;
  onReview?: () => void;
  openUrl: (url: string) => Promise<void>;
  onClose?: () => void;
  refetch: () => void;
  loadError: string | null;
}) {
  const [busy, setBusy] = useState(false);
  const [toggleError, setToggleError] = useState<string | null>(null);
  const { phase, pr } = goalPhase(goal, readiness);
  const done = phase === "done";
  const milestones = goal.milestones ?? [];
  const count = milestones.length;
  const passed = done ? count : milestones.filter((m) => m.status === "passed").length;
  const current = done ? undefined : (milestones.find((m) => m.status === "running") ?? milestones.find((m) => m.status !== "passed"));
  const lastCheck = milestones.reduce((latest, m) => Math.max(latest, typeof m.checked_at === "number" ? m.checked_at : 0), 0);
  const { p, q } = ringStops(done, passed, count);

  const toggle = async () => {
    setToggleError(null);
    setBusy(true);
    try {
      await client.setGoalEnabled(root, !goal.enabled);
      refetch();
    } catch (reason) {
      setToggleError(messageOf(reason));
    } finally {
      setBusy(false);
    }
  };
  const warning = toggleError ?? loadError;
  const progress = count > 0 ? `${passed} of ${count} milestones complete · ` : "";

  return (
    <>
      <div className="flex items-center gap-2">
        <Ring p={p} q={q} />
        {/* One line: in a narrow sidebar a wrapped second line would sit under the pane's edge. */}
        <span data-testid="goal-line" title={progress + PHASE_LABELS[phase]} className="min-w-0 flex-1 truncate text-[13px] text-ink-2">
          {progress}
          <span data-testid="goal-phase" className={phase === "done" || phase === "ready_for_pr" ? "text-pass" : "text-ink"}>
            {PHASE_LABELS[phase]}
          </span>
        </span>
        {done && onClose && (
          <button type="button" data-testid="goal-close" className="side-btn" title="Stop and hide the whole session; its branches stay" onClick={onClose}>
            Close session
          </button>
        )}
      </div>
      {count > 0 ? (
        <ol aria-label="Milestones" className="side-ms flex flex-col gap-1">
          {milestones.map((milestone, index) => {
            const label = done ? "Done" : milestoneLabel(milestone);
            const state = done || label === "Done" ? "done" : "now";
            const isCurrent = milestone === current;
            const extra = isCurrent ? (milestone.detail ?? milestone.check_cmd) : undefined;
            const line = [label, extra].filter(Boolean).join(" · ");
            return (
              <li
                key={milestone.id ?? index}
                data-testid="milestone"
                data-state={state}
                title={milestone.state_why ?? milestone.check_cmd}
                className="flex gap-2 text-[13px]"
              >
                <span className="mt-0.5 flex h-4 w-4 flex-none items-center justify-center rounded-full border border-line-strong text-[10px] no-underline">
                  {state === "done" ? "✓" : milestone.position}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="side-ms-title block">{milestone.title}</span>
                  {line && <span className="block font-mono text-[11px] font-normal text-ink-3">{line}</span>}
                </span>
              </li>
            );
          })}
        </ol>
      ) : (
        <p className="text-[13px] text-ink-3">{done ? "vostrel finished this goal." : "No milestones yet."}</p>
      )}
      {phase === "ready_for_pr" && onReview && (
        <button
          type="button"
          data-testid="goal-review"
          className={`${BUTTON_CLASS} justify-between`}
          title="vostrel judges the session ready: review its changes and open the PR"
          onClick={onReview}
        >
          Review &amp; open PR <span aria-hidden="true">›</span>
        </button>
      )}
      {phase === "pr_open" && pr && (
        <button
          type="button"
          data-testid="goal-pr"
          className={`${BUTTON_CLASS} justify-between`}
          title={pr}
          onClick={() => void openSafe(openUrl, pr).catch((reason: unknown) => setToggleError(messageOf(reason)))}
        >
          <span className="min-w-0 truncate font-mono text-xs">{pr.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")}</span>
          <span className="flex-none whitespace-nowrap">Open the PR ↗</span>
        </button>
      )}
      <div className="flex flex-wrap items-center gap-1 text-xs text-ink-3" title={goal.detail}>
        <span>Checked {lastCheck === 0 ? "never" : checkedAgo(lastCheck)}</span>
        {!paused && (
          <button
            type="button"
            role="switch"
            aria-checked={goal.enabled === true}
            disabled={busy}
            className="text-ink-2 hover:text-ink disabled:opacity-50"
            title={
              goal.enabled
                ? "Autopilot is on: vostrel drives the session. Click to turn it off."
                : "Autopilot is off. Click to let vostrel drive the session."
            }
            onClick={() => void toggle()}
          >
            · autopilot <span className={goal.enabled ? "text-pass" : ""}>{goal.enabled ? "on" : "off"}</span>
          </button>
        )}
      </div>
      {warning && <div className={ALERT_CLASS}>{warning}</div>}
      {goal.note && <p className="text-xs text-ink-3">{goal.note}</p>}
    </>
  );
}

/** The compact goal of a session: its phase, milestones, the PR and the autopilot switch. */
export function GoalPanel({
  client,
  repo,
  root,
  store,
  paused,
  onReview,
  openUrl,
  onClose,
}: {
  client: DaemonClient;
  repo: string;
  root: string;
  store: AppStore;
  paused: boolean;
  onReview?: () => void;
  openUrl: (url: string) => Promise<void>;
  onClose?: () => void;
}) {
  const { goal, error, refetch, retry } = useGoalEntry(client, repo, root, store);
  const readiness = usePrReadiness(client, root, store);
  const loaded = goal !== undefined;
  const phase = goal ? goalPhase(goal, readiness).phase : undefined;
  return (
    <section aria-label="Goal" data-phase={phase} className="flex flex-col gap-2">
      {!loaded && error ? (
        <div className={`${ALERT_CLASS} flex items-center gap-2`}>
          <span className="flex-1">Could not load the goal: {error}</span>
          <button type="button" className={BUTTON_CLASS} onClick={retry}>
            Retry
          </button>
        </div>
      ) : !loaded ? (
        <p className="text-[13px] text-ink-3">Loading goal…</p>
      ) : goal === null ? (
        <p className="text-[13px] text-ink-3">No goal set for this session.</p>
      ) : (
        <GoalBody
          key={`${repo}\u0000${root}`}
          goal={goal}
          client={client}
          root={root}
          paused={paused}
          readiness={readiness}
          onReview={onReview}
          openUrl={openUrl}
          onClose={onClose}
          refetch={refetch}
          loadError={error}
        />
      )}
    </section>
  );
}
