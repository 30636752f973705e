import { useEffect, useRef, useState, type ReactNode } from "react";
import { workspaceRepo } from "../../core/agentTree";
import type { Agent, DaemonClient, Workspace } from "../../core/daemonClient";
import { DismissJob } from "../../ui/DismissJob";
import { useJob, type JobHandle } from "../../core/job";
import { Menu, Popover } from "../../ui/Popover";
import { useSessions } from "../../core/sessions";
import { BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, SAP_BUTTON_CLASS } from "../../ui/uiClasses";
import { countText } from "../../core/counts";

export interface CloseAction {
  label: string;
  close: () => void;
}

type Action = "rewind" | "handover" | "transfer" | "close" | "kill";

interface Result {
  text: string;
  failed: boolean;
}

const ACTION_LABELS: Record<Action, string> = {
  rewind: "Rewind…",
  handover: "Hand over…",
  transfer: "Move to a repo…",
  close: "Close",
  kill: "Kill",
};

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

export function closeSessionLabel(workers: number, unmerged: number): string {
  const parts = ["Close session"];
  if (workers > 0) parts.push(countText(workers, "worker running", "workers running"));
  if (unmerged > 0) parts.push(countText(unmerged, "unmerged branch", "unmerged branches"));
  return parts.join(" · ");
}

export function scratchDir(dbPath: string): string {
  const slash = dbPath.lastIndexOf("/");
  return `${slash >= 0 ? dbPath.slice(0, slash + 1) : ""}scratch`;
}

export function isWithin(path: string, folder: string | null): boolean {
  return folder !== null && (path === folder || path.startsWith(`${folder}/`));
}

export function turnOf(text: string): number {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number(trimmed) : 0;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-xs text-ink-2">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function RewindForm({
  client,
  agent,
  repo,
  job,
  onCancel,
  onDone,
}: {
  client: DaemonClient;
  agent: Agent;
  repo: string;
  job: JobHandle;
  onCancel: () => void;
  onDone: (answer: unknown, turn: number) => void;
}) {
  const [turnText, setTurnText] = useState("");
  const [profile, setProfile] = useState("");
  const [note, setNote] = useState("");
  const [profiles, setProfiles] = useState<string[]>([]);
  const own = String(agent.profile ?? "");
  useEffect(() => {
    let current = true;
    client.profiles(repo).then(
      (list) => {
        if (current && Array.isArray(list)) setProfiles(list.map((p) => String(p?.name ?? "")).filter((name) => name !== "" && name !== own));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [client, repo, own]);
  const turn = turnOf(turnText);
  const running = job.busy;
  const start = () => {
    if (turn < 1 || running) return;
    const body: { to: number; profile?: string; note?: string } = { to: turn };
    if (profile !== "") body.profile = profile;
    if (note.trim() !== "") body.note = note.trim();
    void job.start(`Rewinding ${agent.id}`, () => client.rewind(agent.id, body), (result) => onDone(result, turn));
  };
  const shown = turn === 0 ? "N" : String(turn);
  return (
    <div className="flex flex-col gap-3">
      <Field label="Turn">
        <input aria-label="Turn" inputMode="numeric" placeholder="3" className={INPUT_CLASS} value={turnText} disabled={running} onChange={(e) => setTurnText(e.target.value)} />
      </Field>
      <Field label="Profile">
        <select aria-label="Profile" className={INPUT_CLASS} value={profile} disabled={running} onChange={(e) => setProfile(e.target.value)}>
          <option value="">Same ({own})</option>
          {profiles.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </Field>
      <textarea
        aria-label="Note"
        placeholder="What to do differently (optional)"
        className="min-h-16 rounded-md border border-line-strong bg-transparent p-2 text-sm outline-none focus:border-branch"
        value={note}
        disabled={running}
        onChange={(e) => setNote(e.target.value)}
      />
      <p data-testid="rewind-consequence" className="text-xs text-ink-2">
        {agent.id} is stopped and its worktree goes back to how it was after turn {shown}: what it did since, committed or not, is gone. A fresh
        worker starts there with a brief of turns 1–{shown}.
      </p>
      {job.job?.status === "failed" && <p className="text-sm text-sap">{job.job.error}</p>}
      <div className="flex flex-wrap gap-2">
        <button type="button" className={SAP_BUTTON_CLASS} disabled={turn < 1 || running} onClick={start}>
          {running ? "Rewinding…" : `Rewind to turn ${turn === 0 ? "…" : turn}`}
        </button>
        <button type="button" className={BUTTON_CLASS} disabled={running} onClick={onCancel}>
          Cancel
        </button>
        <DismissJob job={job} />
      </div>
    </div>
  );
}

export function HandoverForm({
  client,
  root,
  busy,
  setBusy,
  onCancel,
  onDone,
}: {
  client: DaemonClient;
  root: string;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onCancel: () => void;
  onDone: (id: string, target: string) => void;
}) {
  const [target, setTarget] = useState("");
  const [note, setNote] = useState("");
  const [error, setError] = useState<string | null>(null);
  const trimmed = target.trim();
  const confirm = async () => {
    if (trimmed === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const body: { to: string; note?: string } = { to: trimmed };
      if (note.trim() !== "") body.note = note.trim();
      const answer = (await client.handover(root, body)) as { id?: unknown };
      onDone(String(answer?.id ?? ""), trimmed);
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-3">
      <input aria-label="Branch or worktree" placeholder="Branch or worktree path" className={INPUT_CLASS} value={target} disabled={busy} onChange={(e) => setTarget(e.target.value)} />
      <textarea
        aria-label="Handoff note"
        placeholder="Handoff note: rules, branch state, loose ends (optional)"
        className="min-h-16 rounded-md border border-line-strong bg-transparent p-2 text-sm outline-none focus:border-branch"
        value={note}
        disabled={busy}
        onChange={(e) => setNote(e.target.value)}
      />
      <p data-testid="handover-consequence" className="text-xs text-ink-2">
        A new supervisor starts on {trimmed || "that checkout"} with this session's goal, milestones, workers and queued tasks, and the note as its
        first message. {root} is paused.
      </p>
      {error && <p className="text-sm text-sap">{error}</p>}
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON_CLASS} disabled={trimmed === "" || busy} onClick={() => void confirm()}>
          {busy ? "Handing over…" : "Confirm handover"}
        </button>
        <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

const lastSegment = (path: string) => path.replace(/\/+$/, "").split("/").pop() ?? path;

export function TransferForm({
  client,
  root,
  scratchRepo,
  targets,
  job,
  onCancel,
  onDone,
}: {
  client: DaemonClient;
  root: string;
  scratchRepo: string;
  targets: { repo_root: string; name: string }[];
  job: JobHandle;
  onCancel: () => void;
  onDone: (text: string) => void;
}) {
  const defaultBranch = `vostrel/from-${lastSegment(scratchRepo)}`;
  const [choice, setChoice] = useState(targets[0]?.repo_root ?? "");
  const [folder, setFolder] = useState("");
  const [branch, setBranch] = useState("");
  const running = job.busy;
  const chosen = targets.find((t) => t.repo_root === choice);
  const targetPath = chosen ? chosen.repo_root : folder.trim();
  const display = chosen ? chosen.name : targetPath;
  const move = () => {
    if (targetPath === "" || running) return;
    const body: { target_path: string; branch?: string } = { target_path: targetPath };
    if (branch.trim() !== "") body.branch = branch.trim();
    void job.start("Moving the scratch work", () => client.transfer(root, body), (result) => {
      const value = (result ?? {}) as { repo_root?: unknown; commits?: unknown; branch?: unknown };
      const commits = Number(value.commits ?? 0);
      const repoRoot = String(value.repo_root ?? "");
      const name = targets.find((t) => t.repo_root === repoRoot)?.name ?? lastSegment(repoRoot);
      onDone(`Moved ${commits} ${commits === 1 ? "commit" : "commits"} into ${name} on ${String(value.branch ?? "")}`);
    });
  };
  return (
    <div className="flex flex-col gap-3">
      <select aria-label="Repository" className={INPUT_CLASS} value={choice} disabled={running} onChange={(e) => setChoice(e.target.value)}>
        {targets.map((t) => (
          <option key={t.repo_root} value={t.repo_root}>
            {t.name}
          </option>
        ))}
        <option value="">Another folder…</option>
      </select>
      {!chosen && (
        <input aria-label="Repository path" placeholder="A folder inside a git repository" className={INPUT_CLASS} value={folder} disabled={running} onChange={(e) => setFolder(e.target.value)} />
      )}
      <input aria-label="Branch" placeholder={defaultBranch} className={INPUT_CLASS} value={branch} disabled={running} onChange={(e) => setBranch(e.target.value)} />
      <p data-testid="transfer-consequence" className="text-xs text-ink-2">
        This scratch session's commits, and any uncommitted work (committed first), are replayed onto a new branch {branch.trim() || defaultBranch} of{" "}
        {display || "that repository"}, as a workspace there. The scratch session stays, marked as moved, and its chats are paused.
      </p>
      {job.job?.status === "failed" && <p className="text-sm text-sap">{job.job.error}</p>}
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON_CLASS} disabled={targetPath === "" || running} onClick={move}>
          {running ? "Moving…" : "Move the work"}
        </button>
        <button type="button" className={BUTTON_CLASS} onClick={onCancel}>
          Cancel
        </button>
        <DismissJob job={job} />
      </div>
    </div>
  );
}

function MenuToggle({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className={GHOST_BUTTON_CLASS} aria-label="More actions" aria-haspopup="menu" aria-expanded={open} onClick={onToggle}>
      ⋯
    </button>
  );
}

const MENU_CLASS = "min-w-56 rounded-md border border-line-strong bg-surface py-1 shadow-xl";

function CloseSessionItem({ closeAction, onChosen, className = "" }: { closeAction: CloseAction; onChosen: () => void; className?: string }) {
  return (
    <button
      type="button"
      role="menuitem"
      data-testid="close-session"
      className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-surface-2 focus:bg-surface-2 focus:outline-none ${className}`}
      onClick={() => {
        onChosen();
        closeAction.close();
      }}
    >
      {closeAction.label}
    </button>
  );
}

export function SessionMenu({ closeAction }: { closeAction: CloseAction }) {
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  return (
    <div ref={container} data-testid="session-menu" className="relative">
      <MenuToggle open={open} onToggle={() => setOpen((o) => !o)} />
      {open && (
        <Menu anchor={container} align="end" aria-label="Session actions" onClose={() => setOpen(false)} className={MENU_CLASS}>
          <CloseSessionItem closeAction={closeAction} onChosen={() => setOpen(false)} />
        </Menu>
      )}
    </div>
  );
}

export function AgentMenu({
  client,
  agent,
  workspace,
  gone = false,
  root,
  repo,
  refresh,
  onSelectAgent,
  onOpenSession,
  closeAction,
}: {
  client: DaemonClient;
  agent: Agent;
  workspace: Workspace;
  gone?: boolean;
  root: string;
  repo: string;
  refresh: () => Promise<void>;
  onSelectAgent: (agent: string) => void;
  onOpenSession: (root: string, repo: string) => void;
  closeAction?: CloseAction;
}) {
  const sessions = useSessions();
  const job = useJob();
  const [open, setOpen] = useState(false);
  const [pending, setPending] = useState<{ action: Action; agent: Agent; workspace: Workspace } | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const [running, setRunning] = useState(false);
  const [scratch, setScratch] = useState<string | null>(null);
  const freshWorker = useRef<string | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const isSupervisor = agent.id === root;
  const busy = running || job.busy;

  useEffect(() => {
    if (!isSupervisor) return;
    let current = true;
    client.meta().then(
      (meta) => {
        if (current && typeof meta?.db_path === "string") setScratch(scratchDir(meta.db_path));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [client, isSupervisor]);

  // A change of shown agent drops the menu's state, unless it is the worker a rewind just started.
  const shownId = agent.id;
  const lastShown = useRef(shownId);
  useEffect(() => {
    if (lastShown.current === shownId) return;
    lastShown.current = shownId;
    if (freshWorker.current === shownId) {
      freshWorker.current = null;
      return;
    }
    if (busy) return;
    setPending(null);
    setResult(null);
    setOpen(false);
  }, [shownId, busy]);

  const choose = (action: Action) => {
    setOpen(false);
    setResult(null);
    job.clear();
    setPending({ action, agent, workspace });
  };
  const cancel = () => {
    job.clear();
    setPending(null);
  };
  const finish = (text: string, failed = false) => {
    setResult({ text, failed });
    setPending(null);
  };

  const confirm = async (action: "close" | "kill", target: Agent) => {
    setRunning(true);
    try {
      if (action === "close") {
        const answer = (await client.close(target.id)) as { closed?: unknown; stopped?: unknown };
        finish(answer?.stopped ? `${String(answer.closed ?? target.id)} stopped and closed` : `${String(answer?.closed ?? target.id)} closed`);
      } else {
        const answer = (await client.kill(target.id)) as { killed?: unknown };
        finish(`${String(answer?.killed ?? target.id)} killed`);
      }
      await refresh().catch(() => undefined);
    } catch (reason) {
      finish(messageOf(reason), true);
    } finally {
      setRunning(false);
    }
  };

  const inScratch = isWithin(repo, scratch);
  const items: Action[] = isSupervisor ? ["handover", ...(inScratch ? (["transfer"] as Action[]) : [])] : ["rewind"];
  items.push("close", "kill");
  const repos = sessions.repos ?? [];

  let popover: ReactNode = null;
  if (pending) {
    const target = pending.agent;
    let body: ReactNode;
    switch (pending.action) {
      case "close":
      case "kill":
        body = (
          <>
            <p className="text-sm">
              {pending.action === "close"
                ? `Close ${target.id}? It is stopped if running; its branch and work stay.`
                : `Kill ${target.id}? It is stopped and its record deleted.`}
            </p>
            <div className="flex gap-2">
              <button type="button" className={SAP_BUTTON_CLASS} disabled={running} onClick={() => void confirm(pending.action as "close" | "kill", target)}>
                {pending.action === "close" ? "Confirm close" : "Confirm kill"}
              </button>
              <button type="button" className={BUTTON_CLASS} disabled={running} onClick={cancel}>
                Cancel
              </button>
            </div>
          </>
        );
        break;
      case "rewind":
        body = (
          <RewindForm
            client={client}
            agent={target}
            repo={workspaceRepo(pending.workspace, repos, repo)}
            job={job}
            onCancel={cancel}
            onDone={(answer, turn) => {
              const fresh = String((answer as { agent?: unknown } | undefined)?.agent ?? "");
              finish(`Rewound to turn ${turn}: ${fresh} starts fresh`);
              // The fresh worker is in the tree only once the snapshot is read again.
              void refresh()
                .catch(() => undefined)
                .then(() => {
                  if (!fresh) return;
                  freshWorker.current = fresh;
                  onSelectAgent(fresh);
                });
            }}
          />
        );
        break;
      case "handover":
        body = (
          <HandoverForm
            client={client}
            root={root}
            busy={running}
            setBusy={setRunning}
            onCancel={cancel}
            onDone={(id, target) => {
              void refresh().catch(() => undefined);
              finish(`Handed over to ${id} on ${target}`);
              if (id) onOpenSession(id, repo);
            }}
          />
        );
        break;
      case "transfer":
        body = (
          <TransferForm
            client={client}
            root={root}
            scratchRepo={repo}
            targets={repos.filter((r) => !isWithin(r.repo_root, scratch))}
            job={job}
            onCancel={cancel}
            onDone={(text) => {
              void refresh().catch(() => undefined);
              void sessions.reload();
              finish(text);
            }}
          />
        );
        break;
    }
    popover = (
      <div role="dialog" aria-label={`Confirm ${pending.action}`} className="flex flex-col gap-3">
        {body}
      </div>
    );
  } else if (result) {
    popover = (
      <div role="dialog" aria-label="Result" className="flex flex-col gap-2">
        <p className={`text-sm ${result.failed ? "text-sap" : "text-pass"}`}>{result.text}</p>
        <button type="button" className={`${GHOST_BUTTON_CLASS} self-start`} onClick={() => setResult(null)}>
          Dismiss
        </button>
      </div>
    );
  }

  return (
    <div ref={container} data-testid="agent-menu" className="relative">
      {!gone && <MenuToggle open={open} onToggle={() => setOpen((o) => !o)} />}
      {open && (
        <Menu anchor={container} align="end" aria-label="Agent actions" onClose={() => setOpen(false)} className={MENU_CLASS}>
          {items.map((action) => (
            <button
              key={action}
              type="button"
              role="menuitem"
              disabled={busy}
              className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-surface-2 focus:bg-surface-2 focus:outline-none disabled:opacity-50 ${action === "kill" ? "text-sap" : ""}`}
              onClick={() => choose(action)}
            >
              {ACTION_LABELS[action]}
            </button>
          ))}
          {closeAction && <CloseSessionItem closeAction={closeAction} onChosen={() => setOpen(false)} className="mt-1 border-t border-line" />}
        </Menu>
      )}
      {popover && (
        <Popover
          anchor={container}
          align="end"
          focus="field"
          closeOnOutside={false}
          onClose={() => {
            if (pending && !busy) cancel();
            else if (!pending) setResult(null);
          }}
          className="w-80 rounded-md border border-line-strong bg-surface p-3 shadow-xl"
        >
          {popover}
        </Popover>
      )}
    </div>
  );
}
