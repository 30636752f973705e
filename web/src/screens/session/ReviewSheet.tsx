import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { DaemonError, type DaemonClient } from "../../core/daemonClient";
import type { Readiness } from "../../core/readiness";
import { ExternalLink } from "../../ui/ExternalLink";
import { Sheet } from "../../ui/Sheet";
import { useAppState } from "../../core/storeContext";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS } from "../../ui/uiClasses";
import { hunkNewSide, hunkRanges, hunkStillApplies, linesStand, spliceHunk, type DiffFile, type HunkRange } from "./diffModel";
import { OpenPrStep, ReviewFooter, useAutoPr } from "./PrStep";
import { useSessionDiff } from "./useSessionDiff";
import { shortcutName } from "../../platform/keys";
import { countText } from "../../core/counts";
import { unsavedEditText, useUnsavedEdit } from "../../core/unsavedEdits";

const SAVE_KEY = shortcutName("Mod+S");

export interface Pin {
  content: string;
  base: string;
}

export interface Draft {
  mode: "hunk" | "full" | "new";
  text: string;
  base: string;
  header: string;
  newStart: number;
  newCount: number;
  snapshot: string[];
  conflict: boolean;
  saving?: { path: string; text: string } | null;
  refused?: string | null;
  /** "Open PR…" was refused while this draft was unsaved: its editor says so until it is saved or discarded. */
  heldPr?: boolean;
}

/** Whether a draft holds typed text: a hunk or file changed from how it opened, a new file named or written. */
export function draftTyped(draft: Draft): boolean {
  if (draft.mode === "new") return draft.header.trim() !== "" || draft.text !== "";
  return draft.text !== draft.snapshot.join("\n");
}

/** The draft as the unsaved-edit notice names it. */
export function draftName(path: string, draft: Draft): string {
  if (draft.mode === "new") return draft.header.trim() === "" ? "The new file" : `The new file ${draft.header.trim()}`;
  return draft.mode === "hunk" ? `The hunk edit in ${path}` : `The edit of ${path}`;
}

function heldPrNotice(path: string, draft: Draft): string | null {
  return draft.heldPr && draftTyped(draft) ? unsavedEditText(draftName(path, draft)) : null;
}

const NEW_KEY = "/new";
const BUSY_STATUSES = new Set(["starting", "processing", "waiting"]);
const STALE_TEXT = "Changed since you started editing";

export function saveErrorText(reason: unknown): string {
  if (reason instanceof DaemonError && reason.code === "stale") return `Stale: ${reason.message}`;
  if (reason instanceof DaemonError && reason.code === "busy") return `Busy: ${reason.message}`;
  return reason instanceof Error ? reason.message : String(reason);
}

function isStale(reason: unknown): boolean {
  return reason instanceof DaemonError && reason.code === "stale";
}


function lineClass(line: string): string {
  if (line.startsWith("@@")) return "bg-branch-soft text-branch";
  if (line.startsWith("+")) return "bg-pass-soft text-pass";
  if (line.startsWith("-")) return "bg-sap-soft text-sap";
  return "text-ink-2";
}

function DiffLines({ lines }: { lines: string[] }) {
  return (
    <pre className="overflow-x-auto font-mono text-[12.5px] leading-[1.55]">
      {lines.map((line, i) => (
        <div key={i} className={`px-3 ${lineClass(line)}`}>
          {line === "" ? " " : line}
        </div>
      ))}
    </pre>
  );
}

/** A text area with its save bar; Ctrl or Cmd+S saves, Escape discards, neither reaches the sheet. */
export function EditorBox({
  label,
  text,
  onChange,
  onSave,
  onDiscard,
  busy,
  canSave,
  description,
  conflict,
  error,
  onCopy,
  onReload,
  notice,
  testId,
}: {
  label: string;
  text: string;
  onChange: (text: string) => void;
  onSave: () => void;
  onDiscard: () => void;
  busy: boolean;
  canSave: boolean;
  description: string;
  conflict: boolean;
  error?: string | null;
  onCopy?: () => void;
  onReload?: () => void;
  notice?: string | null;
  testId: string;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    area.current?.focus({ preventScroll: true });
  }, []);
  const rows = Math.min(40, Math.max(3, text.split("\n").length));
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
      event.preventDefault();
      event.stopPropagation();
      if (!busy && canSave && !conflict) onSave();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (!busy) onDiscard();
    }
  };
  return (
    <div data-testid={testId} className="flex flex-col gap-2 border border-branch/40 bg-canvas-2 p-2">
      <textarea
        ref={area}
        aria-label={label}
        spellCheck={false}
        wrap="off"
        rows={rows}
        disabled={busy}
        value={text}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        className="w-full resize-y bg-transparent font-mono text-[12.5px] leading-[1.55] text-ink outline-none"
      />
      <div data-testid="save-bar" className="flex flex-wrap items-center gap-2">
        {conflict ? (
          <span role="alert" data-testid="draft-conflict" className="text-sm text-sap">
            {STALE_TEXT}
          </span>
        ) : (
          <span className="text-xs text-ink-3">{description}</span>
        )}
        {error && (
          <span role="alert" className="text-sm text-sap">
            {error}
          </span>
        )}
        {notice && (
          <span role="alert" data-testid="draft-unsaved" className="text-sm text-sap">
            {notice}
          </span>
        )}
        <span className="flex-1" />
        {conflict ? (
          <>
            <button type="button" className={BUTTON_CLASS} onClick={onCopy}>
              Copy my edit
            </button>
            <button type="button" className={BUTTON_CLASS} onClick={onDiscard}>
              Discard
            </button>
            <button type="button" className={BUTTON_CLASS} onClick={onReload}>
              Reload
            </button>
          </>
        ) : (
          <>
            <button type="button" className={BUTTON_CLASS} disabled={busy || !canSave} onClick={onSave}>
              Save <kbd className="text-[11px] text-ink-3">{SAVE_KEY}</kbd>
            </button>
            <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={onDiscard}>
              Discard <kbd className="text-[11px] text-ink-3">esc</kbd>
            </button>
          </>
        )}
      </div>
    </div>
  );
}

interface SheetActions {
  client: DaemonClient;
  root: string;
  updateDraft: (path: string, fields: Partial<Draft>) => void;
  clearDraft: (path: string, test?: (draft: Draft) => boolean) => void;
  reload: () => void;
  editorClosed: () => void;
}

function HunkEditor({ path, draft, pin, actions }: { path: string; draft: Draft; pin: Pin | null | undefined; actions: SheetActions }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const conflict = draft.conflict || pin === null || (pin !== undefined && pin.base !== draft.base);
  const save = async () => {
    if (busy || conflict) return;
    setBusy(true);
    setError(null);
    try {
      if (draft.mode === "hunk") {
        const fresh = (await actions.client.sessionFile(actions.root, path)) as unknown as Pin;
        if (String(fresh.base) !== draft.base || !linesStand(String(fresh.content ?? ""), draft, draft.snapshot)) {
          actions.updateDraft(path, { conflict: true });
          return;
        }
        const content = spliceHunk(String(fresh.content ?? ""), draft, draft.text.split("\n"));
        await actions.client.putSessionFile(actions.root, { path, content, base: draft.base });
      } else {
        await actions.client.putSessionFile(actions.root, { path, content: draft.text, base: draft.base });
      }
      actions.clearDraft(path);
      actions.editorClosed();
      actions.reload();
    } catch (reason) {
      if (isStale(reason)) actions.updateDraft(path, { conflict: true });
      else setError(saveErrorText(reason));
    } finally {
      setBusy(false);
    }
  };
  const discard = () => {
    actions.clearDraft(path);
    actions.editorClosed();
  };
  const copy = () => {
    void navigator.clipboard?.writeText(draft.text).catch(() => undefined);
  };
  return (
    <EditorBox
      testId={draft.mode === "hunk" ? "hunk-editor" : "file-editor"}
      label={draft.mode === "hunk" ? `Edit ${path} ${draft.header}` : `Edit ${path}`}
      text={draft.text}
      onChange={(text) => actions.updateDraft(path, { text })}
      onSave={() => void save()}
      onDiscard={discard}
      busy={busy}
      canSave={!conflict}
      conflict={conflict}
      error={error}
      description={
        draft.mode === "hunk"
          ? "Your edit becomes a commit on the session branch."
          : `The whole of ${path}; your edit becomes a commit on the session branch.`
      }
      onCopy={copy}
      onReload={actions.reload}
      notice={heldPrNotice(path, draft)}
    />
  );
}

function NewFileEditor({ draft, actions, onClosed }: { draft: Draft; actions: SheetActions; onClosed: (path: string | null) => void }) {
  const pathInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    pathInput.current?.focus({ preventScroll: true });
  }, []);
  const writing = Boolean(draft.saving);
  const save = async () => {
    if (writing) return;
    const path = draft.header.trim();
    if (path === "") {
      actions.updateDraft(NEW_KEY, { refused: "Name the file first." });
      return;
    }
    const text = draft.text;
    actions.updateDraft(NEW_KEY, { header: path, saving: { path, text }, refused: null });
    try {
      await actions.client.putSessionFile(actions.root, { path, content: text });
    } catch (reason) {
      actions.updateDraft(NEW_KEY, { saving: null, refused: saveErrorText(reason) });
      return;
    }
    actions.clearDraft(NEW_KEY, (current) => current.header === path && current.text === text);
    actions.updateDraft(NEW_KEY, { saving: null });
    onClosed(path);
    actions.reload();
  };
  return (
    <div data-testid="new-file-editor" className="flex flex-col gap-3">
      <label className="flex items-center gap-3 text-sm">
        <span className="text-ink-2">New file</span>
        <input
          ref={pathInput}
          aria-label="New file path"
          placeholder="path/in/the/repo.ext"
          className={`${INPUT_CLASS} min-w-0 flex-1 font-mono`}
          value={draft.header}
          disabled={writing}
          onChange={(e) => actions.updateDraft(NEW_KEY, { header: e.target.value })}
        />
      </label>
      <EditorBox
        testId="file-editor"
        label="New file content"
        text={draft.text}
        onChange={(text) => actions.updateDraft(NEW_KEY, { text })}
        onSave={() => void save()}
        onDiscard={() => {
          if (writing) return;
          actions.clearDraft(NEW_KEY);
          onClosed(null);
        }}
        busy={writing}
        canSave
        conflict={false}
        error={draft.refused}
        notice={heldPrNotice(NEW_KEY, draft)}
        description={writing ? "Writing the file…" : "A new file on the session branch."}
      />
    </div>
  );
}

function FileDiff({
  file,
  draft,
  pin,
  editable,
  offReason,
  actions,
  startDraft,
  onStale,
  focusTick,
}: {
  file: DiffFile;
  draft: Draft | undefined;
  pin: Pin | null | undefined;
  editable: boolean;
  offReason: string;
  actions: SheetActions;
  startDraft: (path: string, draft: Draft) => void;
  onStale: (base: string) => void;
  focusTick: number;
}) {
  const pane = useRef<HTMLDivElement>(null);
  const ranges = useMemo(() => hunkRanges(file), [file]);
  const [focused, setFocused] = useState(0);
  const stale = Boolean(pin) && !file.binary && file.status !== "deleted" && ranges.some((r) => !hunkStillApplies(pin!.content, file, r));
  const canEdit = editable && !file.binary && file.status !== "deleted" && Boolean(pin) && !stale && !draft;
  const reason = file.status === "deleted"
    ? "Editing is off: the file is deleted"
    : file.binary
      ? "Editing is off: a binary file"
      : stale
        ? "Editing is off: the file changed since the diff was read"
        : draft
          ? "Editing is off: finish or discard the edit under way first"
          : `Editing is off: ${offReason}`;

  useEffect(() => {
    if (stale && pin) onStale(pin.base);
  }, [stale, pin, onStale]);

  useEffect(() => {
    if (focusTick > 0) pane.current?.focus({ preventScroll: true });
  }, [focusTick]);

  const editHunk = (range: HunkRange) => {
    if (!canEdit || !pin) return;
    const side = hunkNewSide(file, range);
    startDraft(file.path, {
      mode: "hunk", text: side.join("\n"), base: pin.base, header: range.header,
      newStart: range.newStart, newCount: range.newCount, snapshot: side, conflict: false,
    });
  };
  const editFile = () => {
    if (!canEdit || !pin) return;
    // The snapshot keeps the file as it opened, so an edit typed into it can be told from none.
    const snapshot = pin.content.split("\n");
    startDraft(file.path, { mode: "full", text: pin.content, base: pin.base, header: "", newStart: 1, newCount: 0, snapshot, conflict: false });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== pane.current || ranges.length === 0 || event.ctrlKey || event.metaKey || event.altKey) return;
    const key = event.key;
    if (key === "j") setFocused((i) => Math.min(ranges.length - 1, i + 1));
    else if (key === "k") setFocused((i) => Math.max(0, i - 1));
    else if (key === "e") editHunk(ranges[Math.min(focused, ranges.length - 1)]);
    else if (key === "o") editFile();
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  const fullDraft = draft?.mode === "full";
  const editedIndex = draft?.mode === "hunk" ? ranges.findIndex((r) => r.header === draft.header) : -1;

  return (
    <div ref={pane} tabIndex={0} data-testid="file-diff" onKeyDown={onKeyDown} className="flex min-w-0 flex-col gap-3 outline-none focus-visible:ring-1 focus-visible:ring-branch/50">
      <div className="sticky top-0 z-10 flex flex-wrap items-center gap-3 bg-surface py-1">
        <span className="min-w-0 flex-1 truncate font-mono text-[13px]">
          {file.oldPath ? `${file.oldPath} → ${file.path}` : file.path}
          {file.orphan && (
            <span data-testid="file-gone" className="ml-2 text-ink-3">
              not in the diff anymore · your edit is kept until you save or discard it
            </span>
          )}
        </span>
        {ranges.length > 0 && !fullDraft && <span className="text-xs text-ink-3">{countText(ranges.length, "hunk")}</span>}
        <label
          className="flex items-center gap-1.5 text-xs text-ink-2"
          title={canEdit ? "Edit the whole file in a box" : fullDraft ? "The whole file is being edited: save or discard it" : reason}
        >
          <input type="checkbox" role="switch" checked={fullDraft} disabled={!canEdit && !fullDraft} onChange={editFile} />
          Full file
        </label>
      </div>
      {stale && !draft && (
        <div data-testid="file-stale" className={`${ALERT_CLASS} flex flex-wrap items-center gap-3`}>
          <span>
            {file.path} changed since the diff was read; the hunks shown no longer describe it, so nothing can be edited from them.
          </span>
          <button type="button" className={BUTTON_CLASS} onClick={actions.reload}>
            Reload the diff
          </button>
        </div>
      )}
      {fullDraft && draft ? (
        <HunkEditor path={file.path} draft={draft} pin={pin} actions={actions} />
      ) : (
        <>
          {draft?.mode === "hunk" && editedIndex < 0 && (
            <section aria-label={`Your edit of ${draft.header}`} data-testid="draft-moved" className="flex flex-col gap-2">
              <div className="font-mono text-xs text-ink-2">
                {draft.header} <span className="text-ink-3">your edit · the hunk has moved or is gone; these were its lines</span>
              </div>
              <pre data-testid="draft-snapshot" className="max-h-40 overflow-auto bg-canvas-2 px-3 font-mono text-[12.5px] text-ink-3">
                {draft.snapshot.join("\n")}
              </pre>
              <HunkEditor path={file.path} draft={draft} pin={pin} actions={actions} />
            </section>
          )}
          {file.binary ? (
            <p className="text-sm text-ink-3">Binary file.</p>
          ) : ranges.length === 0 ? (
            <DiffLines lines={file.lines} />
          ) : (
            ranges.map((range, index) => {
              const editing = index === editedIndex;
              return (
                <div
                  key={`${index}:${range.header}`}
                  data-testid="hunk"
                  data-focused={index === focused}
                  className={`border ${index === focused ? "border-branch/60" : "border-line"}`}
                >
                  <button
                    type="button"
                    className="flex w-full items-center gap-3 bg-branch-soft px-3 py-1 text-left font-mono text-[12.5px] text-branch disabled:cursor-default"
                    title={canEdit ? "Edit this hunk's new side" : editing ? `Being edited: ${SAVE_KEY} saves, Discard drops it` : reason}
                    disabled={!canEdit && !editing}
                    onClick={() => {
                      setFocused(index);
                      editHunk(range);
                    }}
                  >
                    <span className="min-w-0 flex-1 truncate">{range.header}</span>
                    <span className="text-[11px] text-ink-3">{editing ? `editing the new side · ${SAVE_KEY} save · esc discard` : "click or e to edit"}</span>
                  </button>
                  {editing && draft ? (
                    <HunkEditor path={file.path} draft={draft} pin={pin} actions={actions} />
                  ) : (
                    <DiffLines lines={file.lines.slice(range.start + 1, range.end)} />
                  )}
                </div>
              );
            })
          )}
        </>
      )}
    </div>
  );
}

function FileRow({
  file,
  selected,
  onSelect,
  onDelete,
  canDelete,
}: {
  file: DiffFile;
  selected: boolean;
  onSelect: () => void;
  onDelete: () => void;
  canDelete: boolean;
}) {
  const slash = file.path.lastIndexOf("/");
  const letter = file.orphan ? "·" : { added: "A", deleted: "D", renamed: "R", modified: "M" }[file.status];
  return (
    <li className={`group flex items-center gap-1 ${selected ? "bg-surface-2" : ""}`}>
      <button type="button" aria-current={selected ? "true" : undefined} onClick={onSelect} className="flex min-w-0 flex-1 items-center gap-2 px-2 py-1 text-left text-[13px] hover:bg-surface-2">
        <span className="w-3 font-mono text-xs text-ink-3">{letter}</span>
        <span className="min-w-0 flex-1 truncate">
          {slash >= 0 && <span className="text-ink-3">{file.path.slice(0, slash + 1)}</span>}
          {file.path.slice(slash + 1)}
        </span>
        {file.orphan ? (
          <span data-testid="draft-orphan" className="text-[11px] text-ink-3">
            not in the diff anymore
          </span>
        ) : (
          <span className="font-mono text-[11px]">
            <span className="text-pass">+{file.added}</span> <span className="text-sap">-{file.removed}</span>
          </span>
        )}
      </button>
      {file.status !== "deleted" && !file.orphan && (
        <button
          type="button"
          className={`${GHOST_BUTTON_CLASS} opacity-0 group-hover:opacity-100 focus:opacity-100 disabled:invisible`}
          title={`Delete ${file.path} from the branch`}
          aria-label={`Delete ${file.path}`}
          disabled={!canDelete}
          onClick={onDelete}
        >
          ✕
        </button>
      )}
    </li>
  );
}

export function ReviewSheet({
  client,
  root,
  repo,
  readiness,
  onClose,
  openUrl,
}: {
  client: DaemonClient;
  root: string;
  repo: string;
  readiness: Readiness;
  onClose: () => void;
  openUrl: (url: string) => Promise<void>;
}) {
  const { diff, files: diffFiles, error, notReady, reload: refetchDiff, answers } = useSessionDiff(client, root);
  const supervisor = useAppState((s) => {
    for (const workspace of s.workspaces) {
      const agent = workspace.agents?.find((a) => a.id === root);
      if (agent) return agent.status ?? "";
    }
    return null;
  });
  const editable = supervisor !== null && !BUSY_STATUSES.has(supervisor);
  const offReason = supervisor !== null ? "supervisor busy" : "supervisor not running";
  const [selected, setSelected] = useState<string | null>(null);
  const [drafts, setDrafts] = useState<Record<string, Draft>>({});
  const [pins, setPins] = useState<Record<string, Pin | null>>({});
  const [newOpen, setNewOpen] = useState(false);
  const [view, setView] = useState<"diff" | "pr">("diff");
  const [actionError, setActionError] = useState<string | null>(null);
  const [focusTick, setFocusTick] = useState(0);
  const staleBases = useRef(new Set<string>());
  const autoPr = useAutoPr(client, repo);
  const openedPr = autoPr && readiness.pr?.url ? readiness.pr : null;

  const reload = useCallback(() => {
    setPins({});
    refetchDiff();
  }, [refetchDiff]);

  const onStale = useCallback(
    (base: string) => {
      if (staleBases.current.has(base)) return;
      staleBases.current.add(base);
      reload();
    },
    [reload],
  );

  const startDraft = useCallback((path: string, draft: Draft) => {
    setDrafts((all) => ({ ...all, [path]: draft }));
    if (path !== NEW_KEY) setSelected(path);
  }, []);
  const updateDraft = useCallback((path: string, fields: Partial<Draft>) => {
    setDrafts((all) => (all[path] ? { ...all, [path]: { ...all[path], ...fields } } : all));
  }, []);
  const clearDraft = useCallback((path: string, test?: (draft: Draft) => boolean) => {
    setDrafts((all) => {
      if (!all[path] || (test && !test(all[path]))) return all;
      const rest = { ...all };
      delete rest[path];
      return rest;
    });
  }, []);
  const editorClosed = useCallback(() => setFocusTick((n) => n + 1), []);
  const actions = useMemo<SheetActions>(
    () => ({ client, root, updateDraft, clearDraft, reload, editorClosed }),
    [client, root, updateDraft, clearDraft, reload, editorClosed],
  );

  // Retry while the engine calls the session ready but the diff says otherwise. A retry once due is
  // kept: another answer landing meanwhile (the reload on turning ready) must not cancel it.
  const lastState = useRef(readiness.state);
  const retries = useRef(0);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dropRetry = () => {
    if (retryTimer.current !== null) clearTimeout(retryTimer.current);
    retryTimer.current = null;
  };
  useEffect(() => dropRetry, []);
  useEffect(() => {
    const before = lastState.current;
    lastState.current = readiness.state;
    if (readiness.state === "ready" && before === "not_ready") {
      retries.current = 0;
      reload();
    }
  }, [readiness.state, reload]);
  useEffect(() => {
    if (diff && !notReady && !error) retries.current = 0;
    if (readiness.state !== "ready" || (!notReady && !error)) return dropRetry();
    if (retryTimer.current !== null || retries.current >= 3) return;
    retries.current += 1;
    retryTimer.current = setTimeout(() => {
      retryTimer.current = null;
      refetchDiff();
    }, 400 * retries.current);
  }, [readiness.state, notReady, error, diff, refetchDiff, answers]);

  const orphans = Object.keys(drafts).filter((path) => path !== NEW_KEY && !diffFiles.some((f) => f.path === path));
  const files: DiffFile[] = [
    ...diffFiles,
    ...orphans.map((path): DiffFile => ({ path, oldPath: null, status: "modified", lines: [], added: 0, removed: 0, binary: false, orphan: true })),
  ];
  const file = files.find((f) => f.path === selected) ?? files[0] ?? null;

  // Typed text holds the sheet: leaving it (the sidebar, the backdrop, Escape) or "Open PR…" brings the
  // editor back instead, the one on screen first, so the branch is never pushed without the edit.
  const typed = Object.keys(drafts).filter((path) => draftTyped(drafts[path]));
  const shownKey = newOpen ? NEW_KEY : file?.path;
  const unsavedKey = shownKey !== undefined && typed.includes(shownKey) ? shownKey : (typed[0] ?? null);
  const editors = useRef<HTMLDivElement>(null);
  const [revealTick, setRevealTick] = useState(0);
  const reveal = () => {
    if (unsavedKey === null) return;
    if (unsavedKey === NEW_KEY) setNewOpen(true);
    else {
      setSelected(unsavedKey);
      setNewOpen(false);
    }
    setRevealTick((n) => n + 1);
  };
  useUnsavedEdit(unsavedKey !== null, unsavedKey === null ? "" : draftName(unsavedKey, drafts[unsavedKey]), reveal);
  useEffect(() => {
    if (revealTick === 0) return;
    const field = editors.current?.querySelector<HTMLElement>('[data-testid="new-file-editor"] input, textarea');
    field?.focus({ preventScroll: true });
    // The save bar in view rather than the field: it holds Save, Discard and why the edit came back.
    editors.current?.querySelector('[data-testid="save-bar"]')?.scrollIntoView?.({ block: "nearest" });
  }, [revealTick]);
  const openPrStep = () => {
    if (unsavedKey === null) return setView("pr");
    updateDraft(unsavedKey, { heldPr: true });
    reveal();
  };

  const pinPath = file && !file.binary && file.status !== "deleted" && !(file.path in pins) ? file.path : null;
  useEffect(() => {
    if (pinPath === null) return;
    let current = true;
    client.sessionFile(root, pinPath).then(
      (answer) => {
        const value = answer as { content?: unknown; base?: unknown };
        if (current) setPins((all) => ({ ...all, [pinPath]: { content: String(value?.content ?? ""), base: String(value?.base ?? "") } }));
      },
      () => {
        if (current) setPins((all) => ({ ...all, [pinPath]: null }));
      },
    );
    return () => {
      current = false;
    };
  }, [client, root, pinPath]);

  const remove = async (target: DiffFile) => {
    const pin = pins[target.path];
    if (!pin) return;
    setActionError(null);
    try {
      await client.deleteSessionFile(root, { path: target.path, base: pin.base });
      reload();
    } catch (reason) {
      setActionError(saveErrorText(reason));
    }
  };

  const rechecking = readiness.state !== "ready" || (diff !== null && notReady !== null);
  const added = diffFiles.reduce((n, f) => n + f.added, 0);
  const removed = diffFiles.reduce((n, f) => n + f.removed, 0);
  const newDraft = drafts[NEW_KEY];
  const branch = diff?.branch ?? "";
  const base = diff?.base ?? "";
  const firstReason = notReady?.[0] ?? readiness.reasons[0];

  return (
    <Sheet
      wide
      label="Review & open PR"
      testId="review-sheet"
      onClose={onClose}
      title={
        <>
          <span>Review &amp; open PR</span>
          {diff && (
            <span className="min-w-0 truncate font-mono text-[13px] font-normal text-ink-2" title={`${branch} → ${base}`}>
              {branch} → {base}
            </span>
          )}
        </>
      }
      subtitle={
        diff && (
          <span className="flex flex-wrap items-center gap-x-2">
            <span>
              {diffFiles.length} {diffFiles.length === 1 ? "file" : "files"} · <span className="text-pass">+{added}</span>{" "}
              <span className="text-sap">−{removed}</span>
            </span>
            <span>
              ·{" "}
              {rechecking ? "vostrel is re-checking the session" : "vostrel judges it ready: every milestone passed, nothing running or waiting"}
            </span>
            <span className="flex-1" />
            <span
              data-testid="review-edit-pill"
              className={`rounded-md px-2 py-px text-xs ${editable ? "border border-branch/40 text-branch" : "border border-dashed border-line-strong text-ink-3"}`}
              title={editable ? "Click a hunk, Full file, + New file or a file's ✕: every edit becomes a commit on the session branch." : `Editing is off: ${offReason}.`}
            >
              ✎ {editable ? "fully editable · supervisor idle" : `editing off · ${offReason}`}
            </span>
          </span>
        )
      }
      footer={
        view === "diff" ? (
          <ReviewFooter opened={openedPr} mayOpen={diff !== null && !openedPr} onOpen={openPrStep} openUrl={openUrl} />
        ) : undefined
      }
    >
      {openedPr?.url && (
        <div data-testid="pr-opened" className="rounded-md bg-pass-soft px-3 py-2 text-sm text-pass">
          ✓ vostrel opened the PR.{" "}
          <ExternalLink url={openedPr.url} openUrl={openUrl} /> Keep editing here: every edit goes onto the PR's branch.
        </div>
      )}
      {rechecking && (
        <p data-testid="review-rechecking" className="text-sm text-ink-2">
          vostrel is re-checking the session{firstReason ? `: ${firstReason}` : ""}. Nothing here is lost.
        </p>
      )}
      {view === "pr" ? (
        <OpenPrStep client={client} root={root} diff={diff} ready={readiness.state === "ready"} openUrl={openUrl} onBack={() => setView("diff")} onClose={onClose} />
      ) : error ? (
        <div className="flex items-center gap-3 text-sm text-sap">
          <span>{error}</span>
          <button type="button" className={BUTTON_CLASS} onClick={refetchDiff}>
            Retry
          </button>
        </div>
      ) : notReady && !diff ? (
        <div data-testid="review-not-ready" className="text-sm">
          <p>The engine doesn't judge this session ready for a PR after all:</p>
          <ul className="ml-5 list-disc text-ink-2">
            {notReady.map((text, i) => (
              <li key={i}>{text}</li>
            ))}
          </ul>
        </div>
      ) : diff ? (
        <>
          <p className="text-sm text-ink-2">
            {diffFiles.length} {diffFiles.length === 1 ? "file" : "files"} changed against {base}
          </p>
          {actionError && (
            <div role="alert" className={ALERT_CLASS}>
              {actionError}
            </div>
          )}
          {/* The diff keeps at least 400 px: the file list narrows, then folds above it (the sheet's body is the container). */}
          <div className="flex min-h-0 flex-1 gap-4 @max-[38rem]:flex-col">
            <nav aria-label="Changed files" className="w-64 flex-none overflow-auto @max-[42rem]:w-48 @max-[38rem]:max-h-32 @max-[38rem]:w-full @max-[38rem]:border-b @max-[38rem]:border-line @max-[38rem]:pb-1">
              <button
                type="button"
                data-testid="new-file"
                className={`${GHOST_BUTTON_CLASS} mb-1`}
                disabled={!editable && !newDraft}
                onClick={() => {
                  if (!newDraft) startDraft(NEW_KEY, { mode: "new", text: "", base: "", header: "", newStart: 1, newCount: 0, snapshot: [], conflict: false });
                  setNewOpen(true);
                }}
              >
                + New file…
              </button>
              <ul>
                {newDraft && (
                  <li>
                    <button type="button" data-testid="new-file-draft" onClick={() => setNewOpen(true)} className="flex w-full items-center gap-2 px-2 py-1 text-left text-[13px] hover:bg-surface-2">
                      <span className="w-3 font-mono text-xs text-ink-3">A</span>
                      <span className="min-w-0 flex-1 truncate">{newDraft.header || <span className="text-ink-3">new file</span>}</span>
                      <span className="text-[11px] text-sap">unsaved</span>
                    </button>
                  </li>
                )}
                {files.map((entry) => (
                  <FileRow
                    key={entry.path}
                    file={entry}
                    selected={!newOpen && entry.path === file?.path}
                    onSelect={() => {
                      setSelected(entry.path);
                      setNewOpen(false);
                    }}
                    canDelete={editable && Boolean(pins[entry.path])}
                    onDelete={() => void remove(entry)}
                  />
                ))}
              </ul>
            </nav>
            <div ref={editors} className="min-w-0 flex-1 overflow-auto">
              {newOpen && newDraft ? (
                <NewFileEditor
                  draft={newDraft}
                  actions={actions}
                  onClosed={(path) => {
                    setNewOpen(false);
                    if (path) setSelected(path);
                    editorClosed();
                  }}
                />
              ) : file ? (
                <FileDiff
                  key={file.path}
                  file={file}
                  draft={drafts[file.path]}
                  pin={pins[file.path]}
                  editable={editable}
                  offReason={offReason}
                  actions={actions}
                  startDraft={startDraft}
                  onStale={onStale}
                  focusTick={focusTick}
                />
              ) : (
                <p className="text-sm text-ink-3">No changes against {base}.</p>
              )}
            </div>
          </div>
        </>
      ) : (
        <p className="text-sm text-ink-3">Loading the session's changes…</p>
      )}
    </Sheet>
  );
}
