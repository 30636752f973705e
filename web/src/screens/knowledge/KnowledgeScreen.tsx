import { useCallback, useContext, useEffect, useMemo, useRef, useState, type FormEvent, type RefObject } from "react";
import type { PickFolder } from "../../core/bridge";
import { DaemonError, type DaemonClient } from "../../core/daemonClient";
import { useMounted } from "../../core/mounted";
import { useEditorLeave } from "../../core/unsavedEdits";
import { PageHeader, RepoSelect, useRepoChoice } from "../../ui/pageKit";
import { useFocusBack } from "../../ui/focus";
import { useLayer } from "../../ui/Popover";
import { plainError } from "../../core/plainError";
import type { ScreenProps } from "../../core/screenTable";
import type { EventMessage } from "../../core/store";
import { StoreContext, useAppState } from "../../core/storeContext";
import {
  ALERT_CLASS,
  BORDER_TOP_CLASS,
  BUTTON_CLASS,
  GHOST_BUTTON_CLASS,
  INPUT_CLASS,
  MONO_CLASS,
  NOTE_CLASS,
  PASS_BUTTON_CLASS,
  PILL_CLASS,
  SCREEN_SCROLL_CLASS,
  SECTION_TITLE_CLASS,
} from "../../ui/uiClasses";
import {
  agoLabel,
  conflictingDecision,
  decisionCountText,
  decisionMatches,
  docsText,
  hitsStatus,
  isStale,
  recordBody,
  reloader,
  SEARCH_DELAY_MS,
  sourceName,
  type Decision,
  type KbHit,
  type KbSource,
} from "./knowledgeModel";

type DecisionFields = { topic: string; decision: string; rationale: string; paths: string };
const NO_FIELDS: DecisionFields = { topic: "", decision: "", rationale: "", paths: "" };

type SearchState = { kind: "idle" } | { kind: "searching" } | { kind: "found"; hits: KbHit[] } | { kind: "failed"; error: string };
interface PendingJob {
  id: string;
  label: string;
}

const messageOf = (failure: unknown) => plainError(failure instanceof Error ? failure.message : String(failure));

export function KnowledgeRoute({ client, pickFolder }: ScreenProps) {
  return (
    <div className={SCREEN_SCROLL_CLASS}>
      <KnowledgeScreen client={client} pickFolder={pickFolder} />
    </div>
  );
}

export function KnowledgeScreen({ client, pickFolder }: { client: DaemonClient; pickFolder?: PickFolder }) {
  const store = useContext(StoreContext);
  if (!store) throw new Error("KnowledgeScreen needs a <StoreContext.Provider>");
  const { repo, setRepo, repos } = useRepoChoice();
  const lastEventId = useAppState((s) => s.lastEventId);
  const recent = useAppState((s) => s.recent);

  const [decisions, setDecisions] = useState<Decision[] | null>(null);
  const [sources, setSources] = useState<KbSource[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [search, setSearch] = useState<SearchState>({ kind: "idle" });
  const [recordOpen, setRecordOpen] = useState(false);
  const [fields, setFields] = useState(NO_FIELDS);
  const topicField = useRef<HTMLInputElement>(null);
  const screenRef = useRef<HTMLElement>(null);
  const mounted = useMounted();
  const [note, setNote] = useState<string | null>(null);
  const [addOpen, setAddOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingJob[]>([]);
  const pendingRef = useRef<PendingJob[]>([]);
  const [indexing, setIndexing] = useState<Record<string, string>>({});

  const repoRef = useRef(repo);
  repoRef.current = repo;
  const loads = useMemo(
    () =>
      reloader(
        async () => {
          const target = repoRef.current;
          if (target === null) return null;
          const [d, s] = await Promise.all([client.decisions(target), client.kbSources(target)]);
          return { repo: target, decisions: d as unknown as Decision[], sources: s as unknown as KbSource[] };
        },
        (outcome) => {
          if (!mounted.current) return;
          if (!outcome.ok) {
            setLoadError(messageOf(outcome.error));
            return;
          }
          const value = outcome.value;
          if (value === null || value.repo !== repoRef.current) return;
          setDecisions(Array.isArray(value.decisions) ? value.decisions : []);
          setSources(Array.isArray(value.sources) ? value.sources : []);
          setLoadError(null);
        },
      ),
    [client, mounted],
  );
  const load = useCallback(() => void loads.reload(), [loads]);

  // A typed decision stays on Escape, a repository switch or a route change, with a word of why; Cancel discards it.
  const typed = recordOpen && Object.values(fields).some((field) => field.trim() !== "");
  const { leave, notice } = useEditorLeave(typed, "The decision", () => topicField.current?.focus());
  const closeRecord = () => {
    setRecordOpen(false);
    setFields(NO_FIELDS);
  };
  useLayer(recordOpen, "popup", () => leave(closeRecord));
  const switchRepo = (next: string) => leave(() => setRepo(next));
  // Closed with the focus inside, the form gives the keyboard back to the button that opens it.
  useFocusBack(recordOpen, () => [...(screenRef.current?.querySelectorAll<HTMLElement>("button") ?? [])].find((button) => button.textContent === "Record a decision"));

  const putPending = (next: PendingJob[]) => {
    pendingRef.current = next;
    setPending(next);
  };

  // A repo change resets the screen while rendering, so nothing done in the new repo's first frame is undone.
  const [shownRepo, setShownRepo] = useState(repo);
  if (repo !== shownRepo) {
    setShownRepo(repo);
    setDecisions(null);
    setSources(null);
    setNote(null);
    setActionError(null);
    pendingRef.current = [];
    setPending([]);
    setIndexing({});
    closeRecord();
    setAddOpen(false);
  }
  useEffect(() => {
    if (repo !== null) load();
  }, [repo, load]);

  const firstEvent = useRef(true);
  useEffect(() => {
    if (firstEvent.current) {
      firstEvent.current = false;
      return;
    }
    if (repoRef.current !== null) load();
  }, [lastEventId, load]);

  // Job ends: look at every event newer than the last one seen, in order.
  const seen = useRef(0);
  const finish = useCallback((event: EventMessage) => {
    const jobId = event.payload?.job;
    const job = pendingRef.current.find((p) => p.id === jobId);
    if (!job) return;
    if (event.kind === "job.failed") {
      const error = event.payload?.error as { message?: unknown } | undefined;
      const reason = typeof error?.message === "string" && error.message !== "" ? error.message : "the engine gave no reason";
      setActionError(`${job.label} didn't finish: ${reason}`);
    }
    putPending(pendingRef.current.filter((p) => p.id !== job.id));
    setIndexing((marks) => Object.fromEntries(Object.entries(marks).filter(([, id]) => id !== job.id)));
  }, []);
  useEffect(() => {
    for (const event of recent) {
      if (event.id <= seen.current) continue;
      seen.current = event.id;
      if (event.kind === "job.done" || event.kind === "job.failed") finish(event);
    }
  }, [recent, finish]);

  // Search: idle for an empty query, else debounced, only the newest answer applied.
  const trimmed = query.trim();
  useEffect(() => {
    if (repo === null || trimmed === "") {
      setSearch({ kind: "idle" });
      return;
    }
    setSearch({ kind: "searching" });
    let live = true;
    const timer = setTimeout(() => {
      client.kbSearch(repo, trimmed).then(
        (hits) => live && setSearch({ kind: "found", hits: Array.isArray(hits) ? (hits as unknown as KbHit[]) : [] }),
        (failure: unknown) => live && setSearch({ kind: "failed", error: messageOf(failure) }),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [client, repo, trimmed]);

  const runAction = async (label: string, request: () => Promise<unknown>, onJob?: (job: string) => void): Promise<boolean> => {
    if (repoRef.current === null || busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    setActionError(null);
    try {
      const answer = (await request()) as { job?: unknown } | null;
      if (!mounted.current) return false;
      const job = answer?.job;
      if (typeof job === "string") {
        const ended = store.getState().recent.find((e) => (e.kind === "job.done" || e.kind === "job.failed") && e.payload?.job === job);
        if (ended) {
          if (ended.kind === "job.failed") {
            putPending([...pendingRef.current, { id: job, label }]);
            finish(ended);
          }
        } else {
          putPending([...pendingRef.current, { id: job, label }]);
          onJob?.(job);
        }
      }
      load();
      return true;
    } catch (failure) {
      if (mounted.current) setActionError(`${label}: ${messageOf(failure)}`);
      return false;
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const addFolder = async (path: string, isPrivate: boolean) => {
    if (await runAction(`Adding ${path}`, () => client.addKbSource(repoRef.current ?? undefined, path, isPrivate))) setAddOpen(false);
  };
  const reindex = (source: KbSource) =>
    void runAction(
      `Re-indexing ${sourceName(source)}`,
      () => client.syncKbSource(repoRef.current ?? undefined, source.id),
      (job) => setIndexing((marks) => ({ ...marks, [source.id]: job })),
    );
  const remove = (source: KbSource) =>
    void runAction(`Removing ${sourceName(source)}`, () => client.removeKbSource(repoRef.current ?? undefined, source.id));

  const openRecord = () => {
    setRecordOpen(true);
    setNote(null);
  };
  const recorded = (told: string[]) => {
    closeRecord();
    setNote(told.length === 0 ? "Recorded." : `Recorded and told ${told.join(", ")}.`);
    load();
  };

  const emptyRepos = repos !== null && repos.length === 0;
  const empty =
    decisions !== null && sources !== null && decisions.length === 0 && sources.length === 0 && !recordOpen && !addOpen && trimmed === "" && pending.length === 0;
  const matching = decisions?.filter((d) => decisionMatches(d, query)) ?? [];

  return (
    <section ref={screenRef} aria-label="Knowledge" className="mx-auto flex max-w-5xl flex-col gap-6 px-8 py-6">
      <PageHeader
        title="Knowledge"
        lede="What your agents know and remember about this repo: decisions they follow, and documents they can look up."
        actions={<RepoSelect repo={repo} setRepo={switchRepo} repos={repos} />}
      />
      {emptyRepos && <p className="text-sm text-ink-2">No repo yet: start a session in one and it shows here.</p>}
      {loadError !== null && (
        <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between gap-3`}>
          <span>Could not load knowledge: {loadError}</span>
          <button type="button" className={BUTTON_CLASS} onClick={load}>
            Retry
          </button>
        </div>
      )}
      {repo !== null && !empty && (
        <input
          type="search"
          aria-label="Search knowledge"
          placeholder="Search everything: decisions and documents…"
          className={`${INPUT_CLASS} w-full`}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      )}
      {repo !== null && empty && (
        <KnowledgeEmptyState
          onRecord={openRecord}
          onAdd={() => setAddOpen(true)}
        />
      )}
      {repo !== null && search.kind !== "idle" && <Hits search={search} noSources={(sources ?? []).length === 0} />}
      {repo !== null && !empty && (
        <section data-testid="decisions" aria-label="Decisions" className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-3">
            <h2 className={SECTION_TITLE_CLASS}>
              Decisions{" "}
              <span data-testid="decision-count" className="ml-2 text-sm font-normal text-ink-3">
                {decisions === null ? "loading…" : decisionCountText(decisions, matching.length, trimmed !== "")}
              </span>
            </h2>
            {!recordOpen && (
              <button type="button" className={PASS_BUTTON_CLASS} onClick={openRecord}>
                Record a decision
              </button>
            )}
          </div>
          <p className="text-sm text-ink-2">
            Rules every agent in this repo follows, with why. A decision on the paths a task touches goes into that task's brief. A new one on a
            topic already decided replaces the old one only when you say so.
          </p>
          {recordOpen && (
            <RecordDecisionForm
              client={client}
              repo={repo}
              fields={fields}
              setFields={setFields}
              topicField={topicField}
              notice={notice}
              onRecorded={recorded}
              onCancel={closeRecord}
            />
          )}
          {note !== null && (
            <p role="status" className={NOTE_CLASS}>
              {note}
            </p>
          )}
          {decisions !== null &&
            (decisions.length === 0 ? (
              !recordOpen && <p className="text-sm text-ink-3">No decisions yet. Record the first one here, or any session can with its record_decision tool.</p>
            ) : matching.length === 0 ? (
              <p className="text-sm text-ink-3">No decision matches.</p>
            ) : (
              <ul className="grid gap-x-6 md:grid-cols-2">
                {matching.map((d) => (
                  <DecisionCard key={d.id} decision={d} />
                ))}
              </ul>
            ))}
        </section>
      )}
      {repo !== null && !empty && (
        <section data-testid="sources" aria-label="Documents" className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-3">
            <h2 className={SECTION_TITLE_CLASS}>
              Documents{" "}
              <span className="ml-2 text-sm font-normal text-ink-3">
                {sources === null ? "loading…" : sources.length === 1 ? "1 folder" : `${sources.length} folders`}
              </span>
            </h2>
            {!addOpen && (
              <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => setAddOpen(true)}>
                Add folder
              </button>
            )}
          </div>
          <p className="text-sm text-ink-2">
            Folders of Markdown or text agents can look up. The parts that fit a task go into its brief; the search box above finds them the same way.
          </p>
          {addOpen && <AddFolderForm busy={busy} pickFolder={pickFolder} onAdd={addFolder} onCancel={() => setAddOpen(false)} />}
          {pending.map((job) => (
            <p key={job.id} data-testid="source-pending" className="flex items-center gap-2 text-sm text-ink-2">
              <span aria-hidden className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-line-strong border-t-branch" />
              {job.label}…
            </p>
          ))}
          {actionError !== null && (
            <p role="alert" data-testid="source-error" className={ALERT_CLASS}>
              {actionError}
            </p>
          )}
          {sources !== null &&
            (sources.length === 0 && !addOpen && actionError === null ? (
              <p className="text-sm text-ink-3">No documents yet. Add a folder of Markdown or text that agents can look up.</p>
            ) : (
              <ul className="flex flex-col">
                {sources.map((s) => (
                  <SourceRow key={s.id} source={s} busy={busy} indexing={s.id in indexing} onReindex={() => reindex(s)} onRemove={() => remove(s)} />
                ))}
              </ul>
            ))}
        </section>
      )}
    </section>
  );
}

function Hits({ search, noSources }: { search: SearchState; noSources: boolean }) {
  const status =
    search.kind === "searching" ? "searching…" : search.kind === "failed" ? "the search failed" : search.kind === "found" ? hitsStatus(search.hits) : "";
  return (
    <section data-testid="hits" aria-label="Document hits" className="flex flex-col gap-2">
      <h2 className={SECTION_TITLE_CLASS}>
        In the documents <span className="ml-2 text-sm font-normal text-ink-3">{status}</span>
      </h2>
      {search.kind === "failed" && (
        <p role="alert" className={ALERT_CLASS}>
          Could not search the documents: {search.error}
        </p>
      )}
      {search.kind === "found" && search.hits.length === 0 && (
        <p className="text-sm text-ink-3">
          No indexed document mentions these words.{" "}
          {noSources ? "There are no documents to search yet." : "A folder with new files needs re-indexing to pick them up."}
        </p>
      )}
      {search.kind === "found" && search.hits.length > 0 && (
        <ul className="flex flex-col gap-3">
          {search.hits.map((hit) => (
            <SearchHit key={hit.chunk_id} hit={hit} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function SearchHit({ hit }: { hit: KbHit }) {
  return (
    <li className="flex flex-col gap-1">
      <div className="flex flex-wrap items-baseline gap-1.5 text-sm">
        <span className="font-medium">{hit.title || hit.external_id}</span>
        {hit.heading_path && <span className="text-ink-2">› {hit.heading_path}</span>}
        {hit.updated && <span className="text-ink-3">· updated {hit.updated}</span>}
        {isStale(hit) && <span className={`${PILL_CLASS} text-sap`}>not updated in 180 days</span>}
      </div>
      <p className="line-clamp-4 whitespace-pre-line text-sm text-ink-2">{hit.text}</p>
      {hit.url && (
        <span className={`${MONO_CLASS} truncate text-ink-3`} title={hit.url}>
          {hit.url}
        </span>
      )}
    </li>
  );
}

export function DecisionCard({ decision }: { decision: Decision }) {
  const scope = decision.scope ?? [];
  return (
    <li className={`${BORDER_TOP_CLASS} flex flex-col gap-1.5 py-3`}>
      <div className="flex items-baseline gap-2">
        <strong className="text-sm">{decision.topic}</strong>
        {decision.status === "accepted" ? (
          <span className={`${PILL_CLASS} text-pass`}>In force</span>
        ) : (
          <span className={`${PILL_CLASS} text-ink-3`}>{decision.status}</span>
        )}
        {typeof decision.created_at === "number" && (
          <span className="ml-auto text-xs text-ink-3" title={decision.id}>
            {agoLabel(decision.created_at)}
          </span>
        )}
      </div>
      <p className="text-sm">{decision.body}</p>
      {decision.rationale && (
        <p className="text-sm">
          <span className="text-ink-3">Why: </span>
          {decision.rationale}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-1.5 text-xs text-ink-3">
        Applies to
        {scope.length === 0 ? (
          <span className={PILL_CLASS}>the whole repo</span>
        ) : (
          scope.map((path) => (
            <span key={path} className={`${PILL_CLASS} font-mono`}>
              {path}
            </span>
          ))
        )}
      </div>
    </li>
  );
}

export function KnowledgeEmptyState({ onRecord, onAdd }: { onRecord: () => void; onAdd: () => void }) {
  return (
    <section data-testid="empty-state" aria-label="How knowledge gets here" className="flex flex-col gap-3">
      <h2 className={SECTION_TITLE_CLASS}>Nothing here yet</h2>
      <p className="text-sm text-ink-2">Knowledge is what your agents know and remember about this repo. It builds up three ways:</p>
      <ol className="ml-5 flex list-decimal flex-col gap-1 text-sm text-ink-2">
        <li>
          <strong className="text-ink">You record a decision.</strong> A rule every agent follows from now on, with why. Workers get the ones that
          cover their files in their brief.
        </li>
        <li>
          <strong className="text-ink">A session records one.</strong> A supervisor that settles something durable keeps it here for every later
          session.
        </li>
        <li>
          <strong className="text-ink">You add a folder of documents.</strong> Markdown or text (design notes, runbooks) that agents can look up and
          get the relevant parts of.
        </li>
      </ol>
      <div className="flex gap-2">
        <button type="button" className={PASS_BUTTON_CLASS} onClick={onRecord}>
          Record a decision
        </button>
        <button type="button" className={BUTTON_CLASS} onClick={onAdd}>
          Add folder
        </button>
      </div>
    </section>
  );
}

const FIELD_ROW = "grid gap-1 md:grid-cols-[9rem_1fr] md:items-start md:gap-3";
const HINT = "text-xs text-ink-3";

export function RecordDecisionForm({
  client,
  repo,
  fields,
  setFields,
  topicField,
  notice,
  onRecorded,
  onCancel,
}: {
  client: DaemonClient;
  repo: string;
  fields: DecisionFields;
  setFields: (update: (fields: DecisionFields) => DecisionFields) => void;
  topicField?: RefObject<HTMLInputElement | null>;
  /** Why the form stayed open with what was typed. */
  notice: string | null;
  onRecorded: (told: string[]) => void;
  onCancel: () => void;
}) {
  const [recording, setRecording] = useState(false);
  const mounted = useMounted();
  const [error, setError] = useState<{ text: string; replace: string | null } | null>(null);
  const set = (field: keyof typeof fields) => (e: { target: { value: string } }) => setFields((f) => ({ ...f, [field]: e.target.value }));

  const send = async (supersedes?: string) => {
    setRecording(true);
    setError(null);
    try {
      const answer = await client.recordDecision(recordBody(repo, fields, supersedes) as never);
      const told = Array.isArray(answer?.told) ? answer.told.map(String) : [];
      if (mounted.current) onRecorded(told);
    } catch (failure) {
      const text = messageOf(failure);
      const replace = failure instanceof DaemonError && failure.code === "conflict" ? conflictingDecision(text) : null;
      if (mounted.current) setError({ text, replace });
    } finally {
      if (mounted.current) setRecording(false);
    }
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!recording && fields.topic.trim() !== "" && fields.decision.trim() !== "") void send();
  };

  return (
    <form aria-label="Record a decision" data-testid="record-form" onSubmit={submit} className="flex flex-col gap-3 border-t-2 border-branch pt-3">
      <h3 className="text-sm font-semibold">Record a decision</h3>
      <p className="text-sm text-ink-2">A rule for every agent in this repo, from now on. Every session is told; new tasks on these paths carry it in their brief.</p>
      <label className={FIELD_ROW}>
        <span className="text-sm">Topic</span>
        <span className="flex flex-col gap-1">
          <input ref={topicField} required autoFocus aria-label="Topic" className={INPUT_CLASS} placeholder="storage" value={fields.topic} onChange={set("topic")} />
          <span className={HINT}>One or two words naming what this is about. One decision per topic and set of paths.</span>
        </span>
      </label>
      <div className={FIELD_ROW}>
        <span className="text-sm" aria-hidden>
          What was decided
        </span>
        <span className="flex flex-col gap-1">
          <textarea
            required
            aria-label="Decision"
            rows={2}
            className={`${INPUT_CLASS} resize-y`}
            placeholder="Use SQLite for the cache."
            value={fields.decision}
            onChange={set("decision")}
          />
          <span className={HINT}>One line an agent can follow.</span>
        </span>
      </div>
      <label className={FIELD_ROW}>
        <span className="text-sm">Why</span>
        <input
          aria-label="Why"
          className={INPUT_CLASS}
          placeholder="Optional, but worth a line: it stops the next person undoing it."
          value={fields.rationale}
          onChange={set("rationale")}
        />
      </label>
      <div className={FIELD_ROW}>
        <span className="text-sm" aria-hidden>
          Applies to
        </span>
        <span className="flex flex-col gap-1">
          <input aria-label="Paths" className={`${INPUT_CLASS} font-mono`} placeholder="src/cache/**, src/db/**" value={fields.paths} onChange={set("paths")} />
          <span className={HINT}>Paths or globs, comma-separated. Leave empty for the whole repo.</span>
        </span>
      </div>
      {notice !== null && (
        <p role="alert" data-testid="editor-kept" className={ALERT_CLASS}>
          {notice}
        </p>
      )}
      {error !== null && (
        <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between gap-3`}>
          <span>{error.text}</span>
          {error.replace !== null && (
            <button type="button" className={BUTTON_CLASS} disabled={recording} onClick={() => void send(error.replace ?? undefined)}>
              Replace {error.replace}
            </button>
          )}
        </div>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className={GHOST_BUTTON_CLASS} disabled={recording} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={PASS_BUTTON_CLASS} disabled={recording || fields.topic.trim() === "" || fields.decision.trim() === ""}>
          {recording ? "Recording…" : "Record"}
        </button>
      </div>
    </form>
  );
}

export function AddFolderForm({
  busy,
  pickFolder,
  onAdd,
  onCancel,
}: {
  busy: boolean;
  pickFolder?: PickFolder;
  onAdd: (path: string, isPrivate: boolean) => void | Promise<void>;
  onCancel: () => void;
}) {
  const [path, setPath] = useState("");
  const [isPrivate, setPrivate] = useState(false);
  const [picking, setPicking] = useState(false);
  const mounted = useMounted();
  const choose = async () => {
    if (!pickFolder) return;
    setPicking(true);
    try {
      const chosen = await pickFolder("Add a folder of documents");
      if (typeof chosen === "string" && chosen !== "" && mounted.current) setPath(chosen);
    } catch {
      // A failing picker leaves the field as it was.
    } finally {
      if (mounted.current) setPicking(false);
    }
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (path.trim() !== "") void onAdd(path.trim(), isPrivate);
  };
  return (
    <form aria-label="Add a folder" onSubmit={submit} className="flex flex-col gap-3 border-t-2 border-branch pt-3">
      <h3 className="text-sm font-semibold">Add a folder</h3>
      <p className="text-sm text-ink-2">Markdown or text files in it (and its subfolders) are indexed; agents get the parts that fit their task.</p>
      <div className="flex flex-wrap items-center gap-3">
        {pickFolder && (
          <button type="button" className={BUTTON_CLASS} disabled={busy || picking} onClick={() => void choose()}>
            {picking ? "Choosing…" : "Choose folder…"}
          </button>
        )}
        <input
          aria-label="Folder path"
          className={`${INPUT_CLASS} min-w-64 flex-1 font-mono`}
          placeholder={pickFolder ? "or type a path: ~/Notes/design" : "~/Notes/design"}
          disabled={busy}
          value={path}
          onChange={(e) => setPath(e.target.value)}
        />
        <label className="flex items-center gap-1.5 text-sm">
          <input type="checkbox" disabled={busy} checked={isPrivate} onChange={(e) => setPrivate(e.target.checked)} />
          Just for me
        </label>
        <button type="button" className={GHOST_BUTTON_CLASS} disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={BUTTON_CLASS} disabled={busy || path.trim() === ""}>
          Add
        </button>
      </div>
    </form>
  );
}

export function SourceRow({
  source,
  busy,
  indexing,
  onReindex,
  onRemove,
}: {
  source: KbSource;
  busy: boolean;
  indexing: boolean;
  onReindex: () => void;
  onRemove: () => void;
}) {
  const name = sourceName(source);
  const visibility = source.visibility === "private" ? "just for me" : source.visibility;
  return (
    <li data-source={source.id} data-indexing={indexing ? "true" : undefined} className={`${BORDER_TOP_CLASS} flex items-start gap-3 py-3`}>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex flex-wrap items-baseline gap-2 text-sm">
          <span className="font-medium">{name}</span>
          <span className="text-ink-3">{source.kind === "folder" ? "Folder" : source.kind}</span>
          {visibility && <span className={`${PILL_CLASS} text-ink-2`}>{visibility}</span>}
          {source.quarantined && (
            <span
              className={`${PILL_CLASS} text-sap`}
              title="Some of its text looked like instructions to an agent, or a secret. Agents never see those parts."
            >
              some text held back
            </span>
          )}
        </div>
        {source.scope && (
          <span className={`${MONO_CLASS} break-all text-ink-2`} title={source.id}>
            {source.scope}
          </span>
        )}
        <span className="text-xs text-ink-3">
          {indexing ? "Indexing…" : docsText(source.docs)}
          {typeof source.added_at === "number" && ` · added ${agoLabel(source.added_at)}`}
          {source.credential_name && ` · uses key ${source.credential_name}`}
          {typeof source.retention_days === "number" && ` · kept ${source.retention_days} days`}
        </span>
      </div>
      <button type="button" aria-label={`Re-index ${name}`} className={GHOST_BUTTON_CLASS} disabled={busy || indexing} onClick={onReindex}>
        Re-index
      </button>
      <button type="button" aria-label={`Remove ${name}`} className={`${GHOST_BUTTON_CLASS} text-sap`} disabled={busy || indexing} onClick={onRemove}>
        Remove
      </button>
    </li>
  );
}
