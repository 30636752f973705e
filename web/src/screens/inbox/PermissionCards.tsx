import { memo, useRef, useState, type ReactNode } from "react";
import type { DaemonClient, InboxItem, JsonObject } from "../../core/daemonClient";
import { Menu } from "../../ui/Popover";
import { firstSeen, inboxItemKey, itemPermission, type PermissionChoice } from "../../core/inboxItems";
import {
  agentCount,
  agoText,
  DURATION_UNITS,
  durationText,
  limitsText,
  parseBaselineAsk,
  plainErrorText,
  requestsText,
  resumedBy,
  scopeWithinLimits,
  splitMinutes,
  toMinutes,
  workersText,
  type AskGroup,
  type ScopeChoice,
} from "../../core/permissions";
import { plainError } from "../../core/plainError";
import { ageText } from "../../core/status";
import {
  ALERT_CLASS,
  BUTTON_CLASS,
  GHOST_BUTTON_CLASS,
  INPUT_CLASS,
  MONO_CLASS,
  PASS_BUTTON_CLASS,
} from "../../ui/uiClasses";
import type { InboxActions } from "./hooks";
import { asked, askResultText, durationLabel, permissionParts, resumesText, type DecisionAnswer } from "./inboxModel";
import { countText } from "../../core/counts";
import { useMounted } from "../../core/mounted";

/**
 * Cards out of view are neither styled nor laid out until they scroll near: a queue of hundreds of cards
 * would otherwise lay every one out in the frame that shows it. Each keeps its place with its last size,
 * an estimate until it has been shown.
 */
export const OFFSCREEN_SKIPPED_CLASS = "[content-visibility:auto] [contain-intrinsic-size:auto_7rem]";

export function PermissionCard(props: {
  label: string;
  source: "hook" | "window";
  id?: string;
  itemKey: string;
  who: string;
  what: ReactNode;
  chip?: string | null;
  age: string;
  why: ReactNode;
  note?: ReactNode;
  details: ReactNode;
  decisions?: ReactNode;
}) {
  const window = props.source === "window";
  const tone = window ? "bg-branch" : "bg-sap";
  return (
    <article
      id={props.id}
      tabIndex={-1}
      aria-label={props.label}
      data-testid="permission-card"
      data-source={props.source}
      data-key={props.itemKey}
      className={`relative overflow-hidden rounded-lg border border-line-strong bg-surface py-3 pr-4 pl-5 focus:outline-2 focus:outline-sap ${OFFSCREEN_SKIPPED_CLASS}`}
    >
      <span aria-hidden className={`absolute inset-y-0 left-0 w-1 ${tone}`} />
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="text-sm font-semibold">
            {props.who} <span className="font-normal">{props.what}</span>
          </h3>
          {props.chip && (
            <span data-testid="permission-chip" className={`mt-1 inline-block text-xs ${window ? "text-branch" : "text-sap"}`}>
              {props.chip}
            </span>
          )}
        </div>
        <span className="shrink-0 text-xs text-ink-3">{props.age}</span>
      </div>
      <p data-testid="permission-why" className="mt-2 flex items-baseline gap-2 text-sm text-ink-2">
        <span aria-hidden className={`inline-block size-1.5 shrink-0 rounded-full ${tone}`} />
        <span>{props.why}</span>
      </p>
      {props.note}
      {props.decisions}
      <details className="mt-2 text-sm">
        <summary className="cursor-pointer text-ink-3">Details</summary>
        <div className="mt-2">{props.details}</div>
      </details>
    </article>
  );
}

export interface AllowMenuItemProps {
  title: string;
  hint: string;
  keep?: boolean;
  disabled?: boolean;
  onClick: () => void;
}

export function AllowMenuItem({ title, hint, keep, disabled, onClick }: AllowMenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      data-keep={keep ? "true" : undefined}
      onClick={onClick}
      className="flex w-full flex-col items-start px-3 py-2 text-left hover:bg-surface-2 focus:bg-surface-2 focus:outline-none disabled:opacity-50"
    >
      <span className="text-sm">{title}</span>
      <span className="text-xs text-ink-3">{hint}</span>
    </button>
  );
}

export function AllowMenu(props: {
  label: string;
  disabled?: boolean;
  onPrimary?: () => void;
  items: AllowMenuItemProps[];
  children?: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);
  const toggle = () => setOpen((was) => !was);
  return (
    <div ref={anchor} className="inline-flex">
      <button
        type="button"
        disabled={props.disabled}
        onClick={props.onPrimary ?? toggle}
        className={`${PASS_BUTTON_CLASS} rounded-r-none`}
      >
        {props.label}
      </button>
      <button
        type="button"
        disabled={props.disabled}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="More ways to allow"
        onClick={toggle}
        className={`${PASS_BUTTON_CLASS} rounded-l-none border-l-0 px-2`}
      >
        ▾
      </button>
      {open && (
        <Menu
          anchor={anchor}
          align="end"
          aria-label="Allow"
          onClose={() => setOpen(false)}
          onClick={(e) => {
            const target = e.target as HTMLElement;
            const entry = target.closest("[role=menuitem]");
            if ((entry && !entry.hasAttribute("data-keep")) || target.closest("[data-close]")) setOpen(false);
          }}
          className="min-w-[18rem] rounded-md border border-line-strong bg-surface py-1 shadow-lg"
        >
          {props.items.map((item) => (
            <AllowMenuItem key={item.title} {...item} />
          ))}
          {props.children}
        </Menu>
      )}
    </div>
  );
}

export function StallNotice({ groups }: { groups: AskGroup[] }) {
  const items = groups.flatMap((g) => g.items);
  const review = () => {
    const first = groups[0] && document.getElementById(`ask-${groups[0].key}`);
    first?.scrollIntoView({ behavior: "smooth", block: "start" });
    first?.focus();
  };
  return (
    <div data-testid="stall-notice" className="flex items-center gap-2 text-sm">
      <span aria-hidden className="text-sap">●</span>
      <span>
        {workersText(agentCount(items))} waiting · {requestsText(items.length)} in {countText(groups.length, "item")}
      </span>
      <button type="button" className={GHOST_BUTTON_CLASS} onClick={review}>
        Review all
      </button>
    </div>
  );
}

type Decide = (group: AskGroup, body: JsonObject, text: (answer: DecisionAnswer) => string, before?: () => Promise<unknown>) => void;

/** Memoised: the inbox renders again on each inbox change, the asks only when their groups do. */
export const PermissionsWaiting = memo(function PermissionsWaiting(props: {
  client: DaemonClient;
  groups: AskGroup[];
  /** How many of the groups to render: each is a card of many controls. */
  shown: number;
  onDone: () => void;
  onOpenRule?: (rule?: string) => void;
}) {
  const { client, groups, shown, onDone } = props;
  const running = useRef(false);
  const mounted = useMounted();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ text: string; failed: boolean } | null>(null);
  if (groups.length === 0 && !result) return null;

  const run: Decide = (group, body, text, before) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    void (async () => {
      let shown: { text: string; failed: boolean };
      try {
        await before?.();
        const answer = await client.decidePermissionAsks({ key: group.key, ...body });
        shown = { text: text(answer as DecisionAnswer), failed: false };
      } catch (failure) {
        shown = { text: plainErrorText(failure), failed: true };
      }
      running.current = false;
      if (!mounted.current) return;
      setResult(shown);
      setBusy(false);
      onDone();
    })();
  };

  return (
    <section aria-label="Permissions waiting" className="flex flex-col gap-3">
      {groups.length > 0 && <StallNotice groups={groups} />}
      {result && (
        <p
          data-testid="permission-resolution"
          role={result.failed ? "alert" : "status"}
          className={result.failed ? ALERT_CLASS : "rounded-md bg-pass-soft px-3 py-2 text-sm text-pass"}
        >
          {result.text}
        </p>
      )}
      {groups.slice(0, shown).map((group) => (
        <AskGroupCard
          key={group.key}
          client={client}
          group={group}
          groups={groups}
          busy={busy}
          run={run}
          onOpenRule={props.onOpenRule}
        />
      ))}
    </section>
  );
});

function initialScope(group: AskGroup): ScopeChoice {
  const within = (s: ScopeChoice) => scopeWithinLimits(s, group.limits);
  if (within(group.general)) return group.general;
  return group.scopes.find(within) ?? group.general;
}

export function AskGroupCard(props: {
  client: DaemonClient;
  group: AskGroup;
  groups: AskGroup[];
  busy: boolean;
  run: Decide;
  onOpenRule?: (rule?: string) => void;
}) {
  const { group, groups, busy, run } = props;
  const [scopeValue, setScopeValue] = useState(() => initialScope(group).value);
  const cap = group.limits?.life === "time" && typeof group.limits.minutes === "number" ? group.limits.minutes : null;
  const [duration, setDuration] = useState(() => {
    const start = splitMinutes(cap !== null && cap < 30 ? cap : 30);
    return { amount: String(start.value), unit: start.unit as string };
  });
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);

  const scope = group.scopes.find((s) => s.value === scopeValue) ?? group.general;
  const minutes = toMinutes(Number(duration.amount), duration.unit);
  const label = durationLabel(duration.amount, duration.unit);
  const shortcut = !group.rule && !group.blocked ? parseBaselineAsk(group.items[0]?.reason) : null;
  const who = [...new Set(group.items.map((i) => i.worker || i.agent_id))].join(", ");
  const resumed = resumedBy(groups, group, scope);
  const total = groups.reduce((n, g) => n + g.items.length, 0);
  const exact = group.scopes.find((s) => s.value === "exact");
  const accepts = (mode: string) => group.modes.includes(mode);
  const earliest = Math.min(...group.items.map((i) => i.waiting_since));

  const decide = (mode: string, chosen = scope) => {
    if (mode === "timed" && !(minutes > 0)) return setError("Choose a valid positive duration.");
    if (mode === "timed" && cap !== null && minutes > cap) {
      return setError(`Your rule lets an approval last up to ${durationText(cap)}.`);
    }
    setError(null);
    run(group, { scope: chosen.value, mode, ...(mode === "timed" ? { minutes } : {}) }, (answer) =>
      askResultText(group, answer, label),
    );
  };

  const runShortcut = () => {
    if (!shortcut) return;
    const mode = accepts("once") ? "once" : accepts("session") ? "session" : "timed";
    const body = { scope: scope.value, mode, ...(mode === "timed" ? { minutes: cap ?? 30 } : {}) };
    run(
      group,
      body,
      (answer) => {
        const items = answer.resumed ?? [];
        return `Always allowed: ${shortcut.label}. Saved as an override in Settings › Permissions. ${requestsText(items.length)} resumed (${workersText(agentCount(items))}).`;
      },
      () => props.client.setPermissionGroups({ [shortcut.group]: { subcategories: { [shortcut.item]: "allow" } } }),
    );
  };

  let why: string;
  const first = group.items[0];
  if (first?.escalation && !group.blocked) why = first.escalation;
  else if (group.blocked) why = "A deny rule blocks this.";
  else if (group.rule) why = `Your rule asks: ${limitsText(group.limits).toLowerCase()}.`;
  else if (shortcut) why = `${shortcut.label} is set to ask.`;
  else if (first?.reason) why = plainError(first.reason);
  else why = "No rule covers this, and unmatched actions ask you.";
  const ruleLink =
    props.onOpenRule && (group.rule || !group.blocked)
      ? group.blocked
        ? "Change the rule that blocks this"
        : group.rule
          ? "Change the rule"
          : "Add a rule"
      : null;

  const menu: AllowMenuItemProps[] = [];
  if (accepts("session")) menu.push({ title: "For this session", hint: "Until the session ends", onClick: () => decide("session") });
  if (accepts("timed")) menu.push({ title: `For ${label}…`, hint: "Choose how long", keep: true, onClick: () => setEditing(true) });
  if (shortcut) menu.push({ title: `Always for ${shortcut.label}`, hint: "Saved as an override in Settings", onClick: runShortcut });
  if (accepts("forever") && exact && scopeWithinLimits(exact, group.limits)) {
    menu.push({ title: "Always allow this exact request", hint: "Kept in Saved actions", onClick: () => decide("forever", exact) });
  }

  return (
    <PermissionCard
      label={group.title}
      source="hook"
      id={`ask-${group.key}`}
      itemKey={group.key}
      who={who}
      what={`asks to allow ${asked(group.title)}`}
      chip={shortcut?.label}
      age={`waiting ${agoText(earliest).replace(/ ago$/, "")}`}
      why={
        <>
          {why}
          {ruleLink && (
            <>
              {" "}
              <button type="button" className="text-sap underline" onClick={() => props.onOpenRule?.(group.rule ?? undefined)}>
                {ruleLink}
              </button>
            </>
          )}
        </>
      }
      note={error && <p role="alert" className={`${ALERT_CLASS} mt-2`}>{error}</p>}
      decisions={
        group.modes.length > 0 && (
          <div role="group" aria-label="Decision" className="mt-3 flex justify-end gap-2">
            {accepts("deny") && (
              <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => decide("deny")}>
                Deny
              </button>
            )}
            {accepts("once") && (
              <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => decide("once")}>
                Allow once
              </button>
            )}
            {!group.blocked && (accepts("session") || accepts("timed")) && (
              <AllowMenu
                label="Allow"
                disabled={busy}
                onPrimary={() => decide(accepts("session") ? "session" : "timed")}
                items={menu}
              >
                {editing && (
                  <div className="flex flex-wrap items-center gap-2 border-t border-line px-3 py-2">
                    <input
                      type="number"
                      min={1}
                      aria-label="Approval duration"
                      className={`${INPUT_CLASS} w-20`}
                      value={duration.amount}
                      onChange={(e) => setDuration({ ...duration, amount: e.target.value })}
                    />
                    <select
                      aria-label="Approval duration unit"
                      className={INPUT_CLASS}
                      value={duration.unit}
                      onChange={(e) => setDuration({ ...duration, unit: e.target.value })}
                    >
                      {DURATION_UNITS.map((u) => (
                        <option key={u.value} value={u.value}>
                          {u.value}
                        </option>
                      ))}
                    </select>
                    {cap !== null && <span className="text-xs text-ink-3">Up to {durationText(cap)}</span>}
                    <button type="button" data-close className={PASS_BUTTON_CLASS} onClick={() => decide("timed")}>
                      Allow for {label}
                    </button>
                  </div>
                )}
              </AllowMenu>
            )}
          </div>
        )
      }
      details={
        <>
          <ul aria-label="Requests" className="flex flex-col gap-1">
            {group.items.map((item) => (
              <li key={item.request_id}>
                <code className={MONO_CLASS}>{item.exact}</code> · {item.worker || item.agent_id} ·{" "}
                {agoText(item.waiting_since)}
              </li>
            ))}
          </ul>
          <pre className={`${MONO_CLASS} mt-2 whitespace-pre-wrap`}>
            {group.items.map((i) => i.summary ?? "").join("\n")}
          </pre>
          {!group.blocked && (
            <div className="mt-2 flex flex-wrap items-center gap-2">
              <label className="flex items-center gap-2">
                Apply to
                <select
                  aria-label="Approval scope"
                  className={INPUT_CLASS}
                  value={scope.value}
                  onChange={(e) => setScopeValue(e.target.value)}
                >
                  {group.scopes.map((s) => (
                    <option key={s.value} value={s.value} disabled={!scopeWithinLimits(s, group.limits)}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </label>
              {exact && exact.pattern !== group.general.pattern && (
                <button
                  type="button"
                  className="text-sap underline disabled:opacity-50"
                  disabled={scope.value === "exact" || !scopeWithinLimits(exact, group.limits)}
                  onClick={() => setScopeValue("exact")}
                >
                  Narrow to this request
                </button>
              )}
              <p data-testid="ask-resume" className="w-full text-ink-2">
                This grant resumes {resumesText(resumed.length, total)} ({workersText(agentCount(resumed))}).
                {scope.value === "exact" && group.items.length > 1 &&
                  ` Choose “${group.general.label}” to resume the other ${group.items.length - 1} in this item with one grant.`}
              </p>
            </div>
          )}
        </>
      }
    />
  );
}

function splitChoices(choices: PermissionChoice[]) {
  const once = choices.find((c) => c.choice.endsWith("once"));
  const deny = choices.find((c) => c.choice === "deny");
  const others = choices.filter((c) => c !== once && c !== deny);
  const session = others.find((c) => c.choice.includes("session"));
  return { once, deny, others, session };
}

type TerminalCardProps = { item: InboxItem; actions: InboxActions; who: string; onGo?: () => void };

// A card renders again only when its item, its own busy state or note, or whom it names changed.
function sameTerminalCard(a: TerminalCardProps, b: TerminalCardProps): boolean {
  const key = inboxItemKey(b.item);
  return (
    a.item === b.item &&
    a.who === b.who &&
    !a.onGo === !b.onGo &&
    a.actions.run === b.actions.run &&
    a.actions.busy.has(key) === b.actions.busy.has(key) &&
    a.actions.notes.get(key) === b.actions.notes.get(key)
  );
}

export const PermissionTerminalCard = memo(function PermissionTerminalCard(props: TerminalCardProps) {
  const { item, actions, who } = props;
  const permission = itemPermission(item);
  const choices = permission?.terminal ? [] : (permission?.choices ?? []);
  const windowCard = choices.length === 0;
  const key = inboxItemKey(item);
  const parts = permissionParts(item);
  const note = actions.notes.get(key);
  const inFlight = actions.busy.has(key);
  const answer = (choice: PermissionChoice) =>
    void actions.run(item, "permission", {
      request: permission?.request_id ?? null,
      digest: permission?.digest ?? null,
      choice: choice.choice,
    });
  const { once, deny, others, session } = splitChoices(choices);
  const headline = (parts.lead ?? parts.whole).split("\n")[0];
  const what = windowCard ? (
    <>
      asks: {headline}
      {parts.code && (
        <>
          {" "}
          <code className={MONO_CLASS}>{parts.code}</code>
        </>
      )}
    </>
  ) : (
    <>
      wants to run <code className={MONO_CLASS}>{parts.code ?? parts.whole}</code>
    </>
  );
  return (
    <PermissionCard
      label={`${who} permission`}
      source={windowCard ? "window" : "hook"}
      itemKey={key}
      who={who}
      what={what}
      chip={windowCard ? "Agent prompt" : null}
      age={`waiting ${ageText((Date.now() - firstSeen(item)) / 1000)}`}
      why={
        windowCard
          ? (permission?.terminal ?? "Vostrel can't answer this one: it is a question for the agent itself")
          : (typeof item.reason === "string" && item.reason) || "Held by vostrel"
      }
      note={
        <>
          {note && (
            <p role={note.failed ? "alert" : "status"} className={`mt-2 ${note.failed ? ALERT_CLASS : "text-sm text-pass"}`}>
              {note.text}
            </p>
          )}
          {windowCard && (
            <div data-testid="permission-terminal" className="mt-2 flex items-center gap-3 rounded-md bg-branch-soft px-3 py-2 text-sm">
              Answer in the agent’s window
              {props.onGo && (
                <button type="button" className={BUTTON_CLASS} onClick={props.onGo}>
                  Open {who}
                </button>
              )}
            </div>
          )}
        </>
      }
      decisions={
        !windowCard && (
          <div role="group" aria-label="Decision" className="mt-3 flex justify-end gap-2">
            {deny && (
              <button type="button" className={BUTTON_CLASS} disabled={inFlight} title={deny.rule ?? undefined} onClick={() => answer(deny)}>
                Deny
              </button>
            )}
            {once && (
              <button type="button" className={BUTTON_CLASS} disabled={inFlight} title={once.rule ?? undefined} onClick={() => answer(once)}>
                Allow once
              </button>
            )}
            {others.length > 0 && (
              <AllowMenu
                label="Allow"
                disabled={inFlight}
                onPrimary={session ? () => answer(session) : undefined}
                items={others.map((c) => ({
                  title: c.label ?? c.choice,
                  hint: c.rule ?? "Answered at once",
                  onClick: () => answer(c),
                }))}
              />
            )}
          </div>
        )
      }
      details={<pre className={`${MONO_CLASS} whitespace-pre-wrap`}>{parts.whole}</pre>}
    />
  );
}, sameTerminalCard);
