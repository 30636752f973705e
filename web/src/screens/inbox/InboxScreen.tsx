import { memo, useCallback, useEffect, useMemo, useRef } from "react";
import { afterNextFrame } from "../../core/afterInbox";
import type { AppUpdates } from "../../core/bridge";
import type { Agent, DaemonClient, InboxItem, Workspace } from "../../core/daemonClient";
import { firstSeen, inboxItemKey, kindTag, kindTitle, pruneFirstSeen, text } from "../../core/inboxItems";
import { useJob, type JobState } from "../../core/job";
import { PageHeader } from "../../ui/pageKit";
import { registeredSignIn } from "../../ui/PreflightPanel";
import { askCounter } from "../../core/routes";
import type { ScreenProps } from "../../core/screenTable";
import { useSessions } from "../../core/sessions";
import { ageText, agentRole } from "../../core/status";
import { useAppState } from "../../core/storeContext";
import {
  ALERT_CLASS,
  BUTTON_CLASS,
  CARD_CLASS,
  GHOST_BUTTON_CLASS,
  MONO_CLASS,
  PASS_BUTTON_CLASS,
  SECTION_TITLE_CLASS,
} from "../../ui/uiClasses";
import { AppUpdateCard } from "../../updates";
import { pendingAppUpdate } from "../../updates/appUpdates";
import { useGrowingCount, useNearEnd, usePermissionAsks, useInboxActions, type InboxActions } from "./hooks";
import {
  buildSections,
  credentialsProvider,
  leadingCards,
  describeItem,
  detailLine,
  inboxLede,
  sessionRoots,
  SETUP_FIXES,
  type Section,
  type SectionContext,
} from "./inboxModel";
import { OFFSCREEN_SKIPPED_CLASS, PermissionsWaiting, PermissionTerminalCard } from "./PermissionCards";

const KIND_LOOKS: Record<string, { bar: string; tag: string }> = {
  fail: { bar: "bg-fail", tag: "text-fail" },
  branch: { bar: "bg-branch", tag: "text-branch" },
  sap: { bar: "bg-sap", tag: "text-sap" },
  notice: { bar: "bg-line-strong", tag: "text-ink-3" },
};
const KIND_TONES: Record<string, string> = {
  question: "branch",
  plan: "branch",
  review: "branch",
  proposed_checks: "branch",
  credentials: "fail",
  login: "fail",
  setup: "fail",
  org_notice: "notice",
};

function ItemNoteLine({ note }: { note?: { text: string; failed: boolean } }) {
  if (!note) return null;
  return (
    <p role={note.failed ? "alert" : "status"} className={`col-span-2 ${note.failed ? ALERT_CLASS : "text-sm text-pass"}`}>
      {note.text}
    </p>
  );
}

function Hint({ children }: { children: string }) {
  return <span className="text-xs text-ink-3">{children}</span>;
}

export function useCloudLogin(client: DaemonClient, openUrl: (url: string) => Promise<void>) {
  const { job, busy, start } = useJob();
  const opened = useRef<string | null>(null);
  const address = job?.status === "running" ? job.progress.find((line) => /^https?:\/\//.test(line)) : undefined;
  useEffect(() => {
    if (address && address !== opened.current) {
      opened.current = address;
      openUrl(address).catch(() => {});
    }
  }, [address, openUrl]);
  return {
    job,
    busy,
    start: () => void start("Browser sign-in", () => client.accountLogin(false)),
  };
}

export function CloudLoginStatus({ job, compact }: { job: JobState | null; compact?: boolean }) {
  if (!job) return null;
  const address = job.progress.some((line) => /^https?:\/\//.test(line));
  let body;
  if (job.status === "starting") body = "Starting the sign-in…";
  else if (job.status === "running") body = address ? "Finish signing in in your browser; this follows along." : "Waiting for the daemon…";
  else if (job.status === "done") body = <span className="text-pass">Signed in again.</span>;
  else body = <span className="text-sap">Sign-in failed: {job.error}</span>;
  return (
    <div data-testid="cloud-login" className={compact ? "text-xs" : "text-sm"}>
      {body}
    </div>
  );
}

function ItemActions(props: { item: InboxItem; client: DaemonClient; repo: string | null; onDone: () => void; openUrl: (url: string) => Promise<void>; agentProvider?: string | null }) {
  const login = useCloudLogin(props.client, props.openUrl);
  if (props.item.kind === "login") {
    return (
      <div className="flex flex-col gap-1">
        <button type="button" className={PASS_BUTTON_CLASS} disabled={login.busy} onClick={login.start}>
          Sign in to vostrel
        </button>
        <CloudLoginStatus job={login.job} />
      </div>
    );
  }
  const SignIn = registeredSignIn();
  if (!SignIn) return null;
  const provider = credentialsProvider(props.item, props.agentProvider);
  const check = async () => {
    const routing = await props.client.routing(props.repo ?? undefined);
    const profiles = Array.isArray(routing.profiles) ? (routing.profiles as Record<string, unknown>[]) : [];
    return profiles.some((p) => p.provider === provider && p.installed === true && p.signed_in === true);
  };
  return <SignIn provider={provider} check={check} onDone={props.onDone} />;
}

function SetupFix({ item, client, actions, onDone }: { item: InboxItem; client: DaemonClient; actions: InboxActions; onDone: () => void }) {
  const { job, busy, start } = useJob();
  const fix = SETUP_FIXES[text(item.fix)]!;
  const failed = job?.status === "failed" ? job.error || "the fix failed" : null;
  useEffect(() => {
    if (failed) actions.report(item, failed);
    // The job's failure is reported once, when it happens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [failed]);
  const run = () =>
    void start(fix.label, () => client.setupCodexHook(), () => {
      actions.settle(item);
      onDone();
    });
  return (
    <button type="button" data-testid="setup-fix" className={BUTTON_CLASS} disabled={busy} onClick={run}>
      {fix.label}
    </button>
  );
}

function InboxCardView(props: {
  item: InboxItem;
  client: DaemonClient;
  actions: InboxActions;
  who: string | null;
  branch: string | null;
  sessionTitle: string | null;
  repo: string | null;
  onDone: () => void;
  onGo?: () => void;
  openUrl: (url: string) => Promise<void>;
  agentProvider?: string | null;
}) {
  const { item, actions } = props;
  const key = inboxItemKey(item);
  const look = KIND_LOOKS[KIND_TONES[item.kind ?? ""] ?? "sap"]!;
  const detail = detailLine(item);
  const busy = actions.busy.has(key);
  const age = ageText((Date.now() - firstSeen(item)) / 1000);
  let buttons;
  switch (item.kind) {
    case "plan":
      buttons = (
        <>
          <button type="button" className={PASS_BUTTON_CLASS} disabled={busy} onClick={() => void actions.run(item, "approve", { feedback: "" })}>
            Approve
          </button>
          <Hint>to ask for changes, tell it in its session</Hint>
        </>
      );
      break;
    case "proposed_checks":
      buttons = (
        <>
          <button type="button" className={PASS_BUTTON_CLASS} disabled={busy} onClick={() => void actions.run(item, "accept", { allow_commands: false })}>
            Accept
          </button>
          <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void actions.run(item, "decline", {})}>
            Decline
          </button>
        </>
      );
      break;
    case "org_notice":
      buttons = (
        <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void actions.run(item, "read", {})}>
          Mark read
        </button>
      );
      break;
    case "setup":
      buttons = SETUP_FIXES[text(item.fix)] ? (
        <SetupFix item={item} client={props.client} actions={actions} onDone={props.onDone} />
      ) : (
        <Hint>fixed from a terminal: vostrel doctor says how</Hint>
      );
      break;
    case "credentials":
    case "login":
      buttons = <ItemActions item={item} client={props.client} repo={props.repo} onDone={props.onDone} openUrl={props.openUrl} agentProvider={props.agentProvider} />;
      break;
    case "review":
    case "merge_failed":
      buttons = <Hint>handled in its session</Hint>;
      break;
    default:
      buttons = <Hint>answered in its session</Hint>;
  }
  return (
    <article
      aria-label={kindTitle(item)}
      data-testid="inbox-card"
      data-kind={item.kind}
      className={`relative grid grid-cols-[1fr_auto] gap-x-4 gap-y-2 overflow-hidden py-3 pr-4 pl-5 ${CARD_CLASS} ${OFFSCREEN_SKIPPED_CLASS}`}
    >
      <span aria-hidden className={`absolute inset-y-0 left-0 w-1 ${look.bar}`} />
      <div className="min-w-0">
        <span className={`${MONO_CLASS} text-xs font-medium uppercase ${look.tag}`}>{kindTag(item)}</span>
        <p className="font-semibold">{describeItem(item)}</p>
        {detail &&
          (detail.whole ? (
            <pre data-testid="card-detail" className={`${MONO_CLASS} mt-1 whitespace-pre-wrap text-ink-2`}>
              {detail.text}
            </pre>
          ) : (
            <p className="mt-1 line-clamp-3 text-sm whitespace-pre-line text-ink-2">{detail.text}</p>
          ))}
      </div>
      <div className="flex max-w-[16rem] flex-col items-end text-right text-xs text-ink-3">
        {props.who && (
          <span className="font-mono">
            {props.who}
            {props.branch && props.branch !== props.who ? ` · ${props.branch}` : ""}
          </span>
        )}
        {props.sessionTitle && <span className="w-full truncate">{props.sessionTitle}</span>}
        <span>{age === "just now" ? age : `${age} ago`}</span>
      </div>
      <ItemNoteLine note={actions.notes.get(key)} />
      <div className="col-span-2 flex flex-wrap items-center gap-2">
        {buttons}
        {props.onGo && (
          <button type="button" className={`${GHOST_BUTTON_CLASS} ml-auto`} onClick={props.onGo}>
            Go to session ›
          </button>
        )}
      </div>
    </article>
  );
}

type InboxCardProps = Parameters<typeof InboxCardView>[0];

// A refetch hands every item over as a new object; a card renders again only when what it shows changed.
function sameCard(a: InboxCardProps, b: InboxCardProps): boolean {
  const key = inboxItemKey(b.item);
  return (
    (a.item === b.item || JSON.stringify(a.item) === JSON.stringify(b.item)) &&
    a.client === b.client &&
    a.actions.busy.has(key) === b.actions.busy.has(key) &&
    a.actions.notes.get(key) === b.actions.notes.get(key) &&
    a.actions.run === b.actions.run &&
    a.who === b.who &&
    a.branch === b.branch &&
    a.sessionTitle === b.sessionTitle &&
    a.repo === b.repo &&
    !a.onGo === !b.onGo &&
    a.agentProvider === b.agentProvider
  );
}

export const InboxCard = memo(InboxCardView, sameCard);

export function AllClear() {
  return (
    <div data-testid="all-clear" className={`mx-auto mt-8 flex max-w-md flex-col items-center gap-2 p-8 text-center ${CARD_CLASS}`}>
      <span aria-hidden className="flex size-10 items-center justify-center rounded-full bg-pass-soft text-lg text-pass">
        ✓
      </span>
      <p className="font-semibold">All clear</p>
      <p className="text-sm text-ink-2">
        Nothing needs you. The workers keep going, and anything that waits on you shows up here and on the sidebar's Inbox
        entry.
      </p>
    </div>
  );
}

function SectionHeadRow(props: { title: string; subtitle: string | null; onOpen?: () => void }) {
  return (
    <header className="flex items-baseline justify-between gap-3">
      <div className="min-w-0">
        <h2 className={SECTION_TITLE_CLASS}>{props.title}</h2>
        {props.subtitle && <p className={`${MONO_CLASS} truncate text-ink-3`}>{props.subtitle}</p>}
      </div>
      {props.onOpen && (
        <button type="button" className={GHOST_BUTTON_CLASS} onClick={props.onOpen}>
          Open the session ›
        </button>
      )}
    </header>
  );
}

interface Lookups {
  byWorkspace: Map<string, Workspace>;
  byAgent: Map<string, Agent>;
  role: (id: string) => string;
}

function sameSection(a: Section, b: Section): boolean {
  return (
    a.key === b.key &&
    a.title === b.title &&
    a.subtitle === b.subtitle &&
    a.root === b.root &&
    a.repo === b.repo &&
    a.items.length === b.items.length &&
    a.items.every((item, i) => item === b.items[i])
  );
}

interface InboxSectionProps {
  section: Section;
  client: DaemonClient;
  actions: InboxActions;
  lookups: Lookups;
  fallbackRepo: string | null;
  onOpen?: (root: string, repo: string, agent?: string) => void;
  refresh: () => Promise<void>;
  openUrl: (url: string) => Promise<void>;
}

// A section renders again when its items, what its cards name, or the busy state or note of one of its
// cards changed; a new inbox elsewhere leaves it alone.
function sameInboxSection(a: InboxSectionProps, b: InboxSectionProps): boolean {
  const sameMarks = a.actions.busy === b.actions.busy && a.actions.notes === b.actions.notes;
  const keys = sameMarks ? [] : b.section.items.map(inboxItemKey);
  return (
    a.section === b.section &&
    a.client === b.client &&
    a.lookups === b.lookups &&
    a.fallbackRepo === b.fallbackRepo &&
    a.onOpen === b.onOpen &&
    a.refresh === b.refresh &&
    a.openUrl === b.openUrl &&
    a.actions.run === b.actions.run &&
    keys.every((key) => a.actions.busy.has(key) === b.actions.busy.has(key) && a.actions.notes.get(key) === b.actions.notes.get(key))
  );
}

// As the cards: a section out of view is skipped whole, so a queue of many sessions lays out only those near
// the screen (its estimate stands for a few cards until it has been shown).
const OFFSCREEN_SECTION_CLASS = "[content-visibility:auto] [contain-intrinsic-size:auto_24rem]";

const InboxSection = memo(function InboxSection({ section, client, actions, lookups, fallbackRepo, onOpen, refresh, openUrl }: InboxSectionProps) {
  const place = section.root && section.repo ? { root: section.root, repo: section.repo } : null;
  return (
    <section aria-label={section.title} className={`flex flex-col gap-2 ${OFFSCREEN_SECTION_CLASS}`}>
      <SectionHeadRow title={section.title} subtitle={section.subtitle} onOpen={place && onOpen ? () => onOpen(place.root, place.repo) : undefined} />
      {section.items.map((item) => {
        const key = inboxItemKey(item);
        const onGo = place && onOpen ? () => onOpen(place.root, place.repo, item.agent_id) : undefined;
        const who = item.agent_id ? lookups.role(item.agent_id) : null;
        if (item.kind === "permission") return <PermissionTerminalCard key={key} item={item} actions={actions} who={who ?? "An agent"} onGo={onGo} />;
        const workspace = item.workspace_id === undefined ? undefined : lookups.byWorkspace.get(item.workspace_id);
        const provider = item.agent_id === undefined ? undefined : lookups.byAgent.get(item.agent_id)?.provider;
        return (
          <InboxCard
            key={key}
            item={item}
            client={client}
            actions={actions}
            who={who}
            branch={text(workspace?.branch) || item.workspace_id || null}
            sessionTitle={section.root ? section.title : null}
            repo={section.repo ?? fallbackRepo}
            onDone={() => void refresh()}
            onGo={onGo}
            openUrl={openUrl}
            agentProvider={typeof provider === "string" ? provider : null}
          />
        );
      })}
    </section>
  );
}, sameInboxSection);

const FIRST_CARDS = 8;
const LATER_CARDS = 16;
// Each ask group is a card of many controls: twenty of them in one commit would hold the frame.
const FIRST_GROUPS = 4;
const LATER_GROUPS = 4;

export interface InboxScreenProps {
  client: DaemonClient;
  refresh: () => Promise<void>;
  onOpen?: (root: string, repo: string, agent?: string) => void;
  onOpenRule?: (rule?: string) => void;
  appUpdates?: AppUpdates;
  openUrl: (url: string) => Promise<void>;
}

export function InboxScreen(props: InboxScreenProps) {
  const { client, refresh, onOpen } = props;
  const inbox = useAppState((s) => s.inbox);
  const workspaces = useAppState((s) => s.workspaces);
  const synced = useAppState((s) => s.synced);
  const error = useAppState((s) => s.error);
  const appUpdate = useAppState((s) => s.appUpdate);
  const { find, repoOf, hidden: hiddenParents, repos } = useSessions();
  const actions = useInboxActions(client, refresh, inbox);
  const asks = usePermissionAsks(client, inbox);

  // Forgetting the ages of items gone is no reason to hold a new card's frame.
  useEffect(() => afterNextFrame(() => pruneFirstSeen(inbox)), [inbox]);

  const appCard = props.appUpdates ? pendingAppUpdate(appUpdate) : null;
  const rootOf = useMemo(() => sessionRoots(workspaces, hiddenParents), [workspaces, hiddenParents]);
  const ctx: SectionContext = useMemo(
    () => ({ workspaces, hidden: hiddenParents, find, repoOf, repos, rootOf }),
    [workspaces, hiddenParents, find, repoOf, repos, rootOf],
  );
  const { held, reload: reloadAsks, groups } = asks;
  const visible = useMemo(
    () => inbox.filter((item) => !actions.hidden.has(inboxItemKey(item)) && !held(item)),
    [inbox, actions.hidden, held],
  );
  const built = useMemo(() => buildSections(visible, ctx), [visible, ctx]);
  // Sections that read as before keep their objects, so only the sections whose cards changed render.
  const keptSections = useRef(new Map<string, Section>());
  const sections = useMemo(() => {
    const kept = built.map((section) => {
      const before = keptSections.current.get(section.key);
      return before && sameSection(before, section) ? before : section;
    });
    keptSections.current = new Map(kept.map((section) => [section.key, section]));
    return kept;
  }, [built]);
  // A long queue opens with the cards a screen holds. The ask groups, on top, follow a few at a time; the
  // cards below them only as the user scrolls toward the end, a step per frame, so the first showing and
  // every scroll step stay short and the DOM holds what the user has come near.
  const queue = useRef<HTMLDivElement>(null);
  const queueEnd = useRef<HTMLDivElement>(null);
  const nearEnd = useNearEnd(queue, queueEnd);
  const groupsShown = useGrowingCount(groups.length, FIRST_GROUPS, LATER_GROUPS);
  const cardTotal = useMemo(() => sections.reduce((n, section) => n + section.items.length, 0), [sections]);
  // Cards wait for the groups above them, so a step of cards never lands in the frame the groups' answer does.
  const limit = useGrowingCount(cardTotal, FIRST_CARDS, LATER_CARDS, nearEnd && asks.loaded && groupsShown >= groups.length);
  const rendered = useMemo(() => leadingCards(sections, limit), [limit, sections]);
  const count = cardTotal + groups.length + (appCard ? 1 : 0);
  const sessionCount = sections.filter((s) => s.root).length;
  const afterDecision = useCallback(() => {
    void reloadAsks().then(refresh);
  }, [reloadAsks, refresh]);

  // Looked up once per workspaces list rather than once per card.
  const lookups = useMemo<Lookups>(() => {
    const byWorkspace = new Map(workspaces.map((w) => [w.id, w]));
    const byAgent = new Map(workspaces.flatMap((w) => (w.agents ?? []).map((a) => [a.id, a] as const)));
    const roles = new Map<string, string>();
    const role = (id: string) => {
      let known = roles.get(id);
      if (known === undefined) roles.set(id, (known = agentRole(workspaces, id)));
      return known;
    };
    return { byWorkspace, byAgent, role };
  }, [workspaces]);
  const fallbackRepo = repos?.[0]?.repo_root ?? null;

  return (
    <section aria-label="Inbox" className="flex h-full flex-col gap-4 overflow-hidden p-s4">
      <PageHeader
        title="Inbox"
        lede={inboxLede({ synced, failed: error !== null, count, sessions: sessionCount })}
      />
      {error && (
        <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between gap-3`}>
          <span>{error}</span>
          <button type="button" className={BUTTON_CLASS} onClick={() => void refresh()}>
            Retry
          </button>
        </div>
      )}
      {!synced && !error && <p className="text-sm text-ink-3">Loading…</p>}
      {synced && count === 0 && !error && <AllClear />}
      {/* The right padding keeps an overlay scrollbar (GTK draws one over the content) off the cards. */}
      <div ref={queue} aria-label="Queue" role="region" className="flex min-h-0 flex-1 flex-col gap-6 overflow-auto pr-2 pb-6">
        {appCard && (
          <section aria-label="This app" className="flex flex-col gap-2">
            <SectionHeadRow title="This app" subtitle="vostrel on this computer" />
            {props.appUpdates && (
              <AppUpdateCard
                key={`${appCard.kind}:${appCard.version}`}
                item={appCard}
                updates={props.appUpdates}
                openUrl={props.openUrl}
              />
            )}
          </section>
        )}
        <PermissionsWaiting client={client} groups={groups} shown={groupsShown} onDone={afterDecision} onOpenRule={props.onOpenRule} />
        {rendered.map((section) => (
          <InboxSection
            key={section.key}
            section={section}
            client={client}
            actions={actions}
            lookups={lookups}
            fallbackRepo={fallbackRepo}
            onOpen={onOpen}
            refresh={refresh}
            openUrl={props.openUrl}
          />
        ))}
        {/* The gap above it cancelled: the list's end adds no space. */}
        <div ref={queueEnd} aria-hidden="true" className="-mt-6 h-0 shrink-0" />
      </div>
    </section>
  );
}

export function InboxRoute(props: ScreenProps) {
  const { navigate } = props;
  const onOpenRule = useCallback(
    (rule?: string) => navigate({ screen: "settings", section: "permissions", rule, ask: askCounter() }),
    [navigate],
  );
  return (
    <InboxScreen
      client={props.client}
      refresh={props.refresh}
      onOpen={props.openSession}
      onOpenRule={onOpenRule}
      appUpdates={props.appUpdates}
      openUrl={props.openUrl}
    />
  );
}
