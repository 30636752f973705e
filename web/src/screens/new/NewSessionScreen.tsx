import { useCallback, useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import type { PickFolder } from "../../core/bridge";
import { DaemonError, type DaemonClient, type JsonObject, type Preflight, type Repo } from "../../core/daemonClient";
import { Logo } from "../../ui/Logo";
import { Popover } from "../../ui/Popover";
import { PreflightPanel } from "../../ui/PreflightPanel";
import type { ScreenProps } from "../../core/screenTable";
import { useSessions } from "../../core/sessions";
import { isParked } from "../../core/status";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, MONO_CLASS, PASS_BUTTON_CLASS } from "../../ui/uiClasses";
import { ProjectPicker } from "../../ui/ProjectPicker";
import { shortcutName } from "../../platform/keys";
import { readStored, removeStored, writeStored } from "../../core/storage";

export function matchingRepos(repos: readonly Repo[], query: string): Repo[] {
  const q = query.trim().toLowerCase();
  return repos.filter((r) => r.name.toLowerCase().includes(q) || r.repo_root.toLowerCase().includes(q));
}

export function ProjectCombobox({ repos, value, onChange }: { repos: Repo[]; value: string; onChange: (root: string) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const listId = useId();
  const box = useRef<HTMLDivElement>(null);
  const matches = matchingRepos(repos, open ? query : "");
  const show = () => {
    setQuery("");
    setActive(0);
    setOpen(true);
  };
  const choose = (root: string) => {
    onChange(root);
    setOpen(false);
  };
  useEffect(() => {
    if (open) document.getElementById(`${listId}-${active}`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, listId]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) return show();
      if (matches.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((a) => (a + step + matches.length) % matches.length);
    } else if (e.key === "Enter" && open) {
      e.preventDefault();
      const chosen = matches[active];
      if (chosen) choose(chosen.repo_root);
    }
  };
  const chosenName = repos.find((r) => r.repo_root === value)?.name ?? "";
  return (
    <div ref={box} className="relative">
      <input
        role="combobox"
        aria-label="Repo"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open && matches[active] ? `${listId}-${active}` : undefined}
        autoComplete="off"
        placeholder="Search projects…"
        className={`${INPUT_CLASS} w-56`}
        value={open ? query : chosenName}
        onFocus={show}
        onClick={() => !open && show()}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          setQuery(e.target.value);
          setActive(0);
          setOpen(true);
        }}
        onKeyDown={onKey}
      />
      {open && (
        <Popover
          anchor={box}
          onClose={() => setOpen(false)}
          id={listId}
          role="listbox"
          aria-label="Projects"
          className="max-h-[15rem] w-max max-w-[28rem] min-w-[16rem] rounded-md border border-line-strong bg-surface py-1 shadow-lg"
        >
          {matches.length === 0 && <div className="px-3 py-1 text-sm text-ink-3">No project matches</div>}
          {matches.map((repo, i) => (
            <div
              key={repo.repo_root}
              id={`${listId}-${i}`}
              role="option"
              title={repo.name}
              aria-selected={repo.repo_root === value}
              onMouseEnter={() => setActive(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(repo.repo_root);
              }}
              className={`cursor-pointer truncate px-3 py-1 text-sm ${i === active ? "bg-surface-2" : ""}`}
            >
              {repo.name}
            </div>
          ))}
        </Popover>
      )}
    </div>
  );
}

interface Conflict {
  message?: string;
  sessions?: { id: string; name?: string; goal?: string; status?: string }[];
  default?: number;
  choices?: { key: string; label: string }[];
}

function ConflictDialog(props: { conflict: Conflict; onChoose: (key: string, session: string) => Promise<void>; onCancel: () => void }) {
  const sessions = props.conflict.sessions ?? [];
  const [selected, setSelected] = useState<string | null>(sessions[props.conflict.default ?? -1]?.id ?? null);
  const [busy, setBusy] = useState(false);
  const name = useId();
  return (
    <div role="group" aria-label="Session already running" className="flex flex-col gap-2 rounded-md border border-sap bg-sap-soft px-3 py-2 text-sm">
      <p>{props.conflict.message}</p>
      {sessions.map((s) => (
        <label key={s.id} className="flex items-center gap-2">
          <input type="radio" name={name} checked={selected === s.id} onChange={() => setSelected(s.id)} />
          <span className={MONO_CLASS}>{s.id}</span> {s.name || s.goal || s.status}
        </label>
      ))}
      <div className="flex flex-wrap gap-2">
        {(props.conflict.choices ?? []).map((c) => (
          <button
            key={c.key}
            type="button"
            className={BUTTON_CLASS}
            disabled={busy || !selected}
            onClick={() => {
              if (!selected) return;
              setBusy(true);
              void props.onChoose(c.key, selected).finally(() => setBusy(false));
            }}
          >
            {c.label.charAt(0).toUpperCase() + c.label.slice(1)}
          </button>
        ))}
        <button type="button" className={GHOST_BUTTON_CLASS} onClick={props.onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

type Fields = JsonObject;

export function startFields(form: { task: string; name: string; branch: string; provider: string; autopilot: string }): Fields {
  const trimmed = (v: string) => v.trim() || undefined;
  return {
    prompt: trimmed(form.task),
    name: trimmed(form.name),
    branch: trimmed(form.branch),
    provider: form.provider || undefined,
    autopilot: form.autopilot === "on" ? true : form.autopilot === "off" ? false : undefined,
  };
}

interface TypedDraft {
  task: string;
  name: string;
  branch: string;
}

export const NEW_SESSION_DRAFT_KEY = "vostrel.newSession.draft";

function readDraft(): TypedDraft {
  const empty = { task: "", name: "", branch: "" };
  try {
    const value = JSON.parse(readStored(NEW_SESSION_DRAFT_KEY) ?? "null") as Partial<TypedDraft> | null;
    const text = (field: unknown) => (typeof field === "string" ? field : "");
    return value && typeof value === "object" ? { task: text(value.task), name: text(value.name), branch: text(value.branch) } : empty;
  } catch {
    return empty;
  }
}

function writeDraft(draft: TypedDraft): void {
  if (draft.task === "" && draft.name === "" && draft.branch === "") removeStored(NEW_SESSION_DRAFT_KEY);
  else writeStored(NEW_SESSION_DRAFT_KEY, JSON.stringify(draft));
}

function NewSessionForm(props: {
  client: DaemonClient;
  repos: Repo[];
  chosen: string | null;
  pickFolder?: PickFolder;
  onPicked: (repo: Repo) => void;
  onOpen: (root: string, repo: string) => void;
  refresh: () => Promise<void>;
}) {
  const { client, repos } = props;
  const { sessions, reload } = useSessions();
  const listed = (root: string | null) => !!root && repos.some((r) => r.repo_root === root);
  const [root, setRoot] = useState(() => (listed(props.chosen) ? props.chosen! : (repos[0]?.repo_root ?? "")));
  const applied = useRef(listed(props.chosen) ? props.chosen : null);
  if (props.chosen && props.chosen !== applied.current && listed(props.chosen)) {
    applied.current = props.chosen;
    setRoot(props.chosen);
  } else if (!listed(root) && root !== (repos[0]?.repo_root ?? "")) {
    setRoot(repos[0]?.repo_root ?? "");
  }
  const [adding, setAdding] = useState(false);
  // What the user typed outlives the screen: leaving it and coming back, even restarting, keeps the draft.
  const [kept] = useState(readDraft);
  const [task, setTask] = useState(kept.task);
  const [options, setOptions] = useState(kept.name !== "" || kept.branch !== "");
  const [name, setName] = useState(kept.name);
  const [branch, setBranch] = useState(kept.branch);
  useEffect(() => writeDraft({ task, name, branch }), [task, name, branch]);
  const [provider, setProvider] = useState("");
  const [autopilot, setAutopilot] = useState("");
  const [providers, setProviders] = useState<string[]>([]);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notes, setNotes] = useState<{ text: string; tone?: string }[]>([]);
  // A refused start keeps the repository it was sent to: the answer to it goes there, whatever is chosen since.
  const [conflict, setConflict] = useState<{ repo: string; fields: Fields; conflict: Conflict } | null>(null);
  const [preflight, setPreflight] = useState<{ repo: string; fields: Fields; preflight: Preflight } | null>(null);
  const taskRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    taskRef.current?.focus();
    client.profiles().then(
      (list) => setProviders([...new Set(list.map((p) => p.provider).filter((p): p is string => typeof p === "string"))].sort()),
      () => setProviders([]),
    );
  }, [client]);

  const start = useCallback(
    async (repo: string, fields: Fields, extra: Fields = {}): Promise<boolean> => {
      setStarting(true);
      setError(null);
      setNotes([]);
      let id: string | null = null;
      let done = true;
      try {
        const answer = await client.startSession({ repo, ...fields, ...extra });
        setConflict(null);
        setPreflight(null);
        const opened = answer.opened as { id?: string } | undefined;
        if (opened?.id) id = opened.id;
        else {
          setNotes(Array.isArray(answer.notes) ? (answer.notes as { text: string; tone?: string }[]) : []);
          id = typeof answer.id === "string" ? answer.id : null;
        }
      } catch (failure) {
        done = false;
        if (failure instanceof DaemonError && failure.conflict) setConflict({ repo, fields, conflict: failure.conflict as Conflict });
        else if (failure instanceof DaemonError && failure.preflight) setPreflight({ repo, fields, preflight: failure.preflight });
        else setError(failure instanceof Error ? failure.message : String(failure));
      }
      setStarting(false);
      await Promise.all([
        reload().catch((failure: unknown) => setError(failure instanceof Error ? failure.message : String(failure))),
        id ? props.refresh() : null,
      ]);
      if (id) props.onOpen(id, repo);
      return done;
    },
    [client, reload, props],
  );

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (starting || !root) return;
    void start(root, startFields({ task, name, branch, provider, autopilot })).then((done) => {
      if (!done) return;
      setTask("");
      setName("");
      setBranch("");
    });
  };

  const live = (sessions[root] ?? []).filter((s) => !isParked(s)).length;
  const only = repos.length === 1 ? repos[0] : null;
  return (
    <>
      <form aria-label="Start a session" className="flex flex-col gap-3" onSubmit={submit}>
        <textarea
          ref={taskRef}
          aria-label="What should vostrel work on?"
          placeholder="What should vostrel work on? Describe the task; the supervisor plans and hands out the work."
          rows={3}
          className={INPUT_CLASS}
          value={task}
          onChange={(e) => setTask(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) submit();
          }}
        />
        <div className="flex flex-wrap items-center gap-2 text-sm">
          {only ? <span>in {only.name}</span> : <ProjectCombobox repos={repos} value={root} onChange={setRoot} />}
          <button type="button" aria-expanded={adding} className={GHOST_BUTTON_CLASS} onClick={() => setAdding((a) => !a)}>
            Add a project…
          </button>
          {live > 0 && (
            <span className="text-ink-3">{live === 1 ? "one session already runs here" : `${live} sessions already run here`}</span>
          )}
          <button type="button" aria-expanded={options} className={GHOST_BUTTON_CLASS} onClick={() => setOptions((o) => !o)}>
            Options {options ? "▴" : "▾"}
          </button>
          <span className="ml-auto text-xs text-ink-3">{shortcutName("Mod+Enter")}</span>
          <button type="submit" className={PASS_BUTTON_CLASS} disabled={starting || !root}>
            Start
          </button>
        </div>
        {options && (
          <div className="flex flex-wrap items-center gap-2">
            <input aria-label="Session name" placeholder="Session name (optional)" className={INPUT_CLASS} value={name} onChange={(e) => setName(e.target.value)} />
            <input aria-label="Branch" placeholder="Branch (its own worktree)" className={`${INPUT_CLASS} ${MONO_CLASS}`} value={branch} onChange={(e) => setBranch(e.target.value)} />
            {providers.length > 0 && (
              <select aria-label="Supervisor CLI" className={INPUT_CLASS} value={provider} onChange={(e) => setProvider(e.target.value)}>
                <option value="">default CLI</option>
                {providers.map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </select>
            )}
            <select aria-label="Autopilot" className={INPUT_CLASS} value={autopilot} onChange={(e) => setAutopilot(e.target.value)}>
              <option value="">autopilot: repo default</option>
              <option value="on">autopilot on</option>
              <option value="off">autopilot off</option>
            </select>
          </div>
        )}
        {conflict && (
          <ConflictDialog
            conflict={conflict.conflict}
            onChoose={async (key, session) => void (await start(conflict.repo, conflict.fields, { choice: key, session_id: session }))}
            onCancel={() => setConflict(null)}
          />
        )}
        {error && <p role="alert" className={ALERT_CLASS}>{error}</p>}
        {notes.map((note, i) => (
          <p key={i} className={`text-sm ${note.tone === "ok" ? "text-pass" : note.tone === "warn" ? "text-sap" : "text-ink-2"}`}>
            {note.text}
          </p>
        ))}
      </form>
      {preflight && (
        <PreflightPanel
          preflight={preflight.preflight}
          launchLabel="Start"
          repo={preflight.repo}
          onRefresh={(fresh) => setPreflight({ ...preflight, preflight: fresh })}
          onLaunch={() => void start(preflight.repo, preflight.fields)}
        />
      )}
      {adding && (
        <section aria-label="Add a project">
          <ProjectPicker
            client={client}
            pickFolder={props.pickFolder}
            onPicked={(repo) => {
              setAdding(false);
              props.onPicked(repo);
            }}
          />
        </section>
      )}
    </>
  );
}

export function NewSessionScreen(props: {
  client: DaemonClient;
  onOpen: (root: string, repo: string) => void;
  initialRepo?: string;
  pickFolder?: PickFolder;
  refresh: () => Promise<void>;
}) {
  const { repos, sessions, error, reload } = useSessions();
  const [chosen, setChosen] = useState<string | null>(props.initialRepo ?? null);
  const onPicked = useCallback(
    (repo: Repo) => {
      setChosen(repo.repo_root);
      void reload().catch(() => {});
    },
    [reload],
  );
  if (error && !repos) {
    return (
      <section aria-label="New session" className="mx-auto flex w-full max-w-[42rem] flex-col gap-4 p-s4">
        <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between gap-3`}>
          <span>Couldn't load sessions: {error}</span>
          <button type="button" className={BUTTON_CLASS} onClick={() => void reload().catch(() => {})}>
            Retry
          </button>
        </div>
      </section>
    );
  }
  const anyLive = Object.values(sessions).some((list) => list.some((s) => !isParked(s)));
  const line =
    repos === null
      ? "Loading…"
      : repos.length === 0
        ? "No repo is set up yet."
        : anyLive
          ? "Start another session. The ones running are in the sidebar."
          : "Nothing is running. Describe what vostrel should work on, or pick a recent session in the sidebar.";
  return (
    <section aria-label="New session" className="mx-auto flex w-full max-w-[42rem] flex-col gap-4 overflow-auto p-s4">
      <Logo className="text-2xl" />
      <p className="text-sm text-ink-2">{line}</p>
      {repos !== null && repos.length === 0 && (
        <section aria-label="Welcome" className="flex flex-col gap-3">
          <h1 className="text-[22px] font-semibold">Welcome to vostrel</h1>
          <p className="text-sm text-ink-2">
            vostrel runs coding agents for you, each on its own branch in its own worktree, with a supervisor that hands out
            the work and a place here to see it all. No repo is set up yet: pick a project to start in.
          </p>
          <ProjectPicker client={props.client} pickFolder={props.pickFolder} onPicked={onPicked} />
        </section>
      )}
      {repos !== null && repos.length > 0 && (
        <NewSessionForm
          client={props.client}
          repos={repos}
          chosen={chosen}
          pickFolder={props.pickFolder}
          onPicked={onPicked}
          onOpen={props.onOpen}
          refresh={props.refresh}
        />
      )}
    </section>
  );
}

export function NewSessionRoute(props: ScreenProps) {
  const initialRepo = props.route.screen === "new" ? props.route.repo : undefined;
  return (
    <NewSessionScreen
      key={initialRepo ?? ""}
      client={props.client}
      onOpen={(root, repo) => props.navigate({ screen: "session", root, repo })}
      initialRepo={initialRepo}
      pickFolder={props.pickFolder}
      refresh={props.refresh}
    />
  );
}
