import { useEffect, useRef, useState } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import { ExternalLink } from "../../ui/ExternalLink";
import { DismissJob } from "../../ui/DismissJob";
import { useJob } from "../../core/job";
import { openSafe } from "../../core/openAddress";
import type { PullRequest } from "../../core/readiness";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, PASS_BUTTON_CLASS } from "../../ui/uiClasses";
import type { DiffAnswer } from "./diffModel";
import { shortcutName } from "../../platform/keys";
import { focusFellToBody } from "../../ui/focus";

/** Whether the engine opens pull requests by itself for this repository. */
export function useAutoPr(client: DaemonClient, repo: string): boolean {
  const [auto, setAuto] = useState(false);
  useEffect(() => {
    let current = true;
    client.config(repo).then(
      (answer) => {
        const repoConfig = (answer as { repo?: { auto_pr?: unknown } })?.repo;
        if (current) setAuto(repoConfig?.auto_pr === true);
      },
      () => {
        if (current) setAuto(false);
      },
    );
    return () => {
      current = false;
    };
  }, [client, repo]);
  return auto;
}

function Key({ children }: { children: string }) {
  return <kbd className="rounded-sm border border-line-strong px-1 font-mono text-[11px] text-ink-2">{children}</kbd>;
}

export function ReviewFooter({
  opened,
  mayOpen,
  onOpen,
  openUrl,
}: {
  opened: PullRequest | null;
  mayOpen: boolean;
  onOpen: () => void;
  openUrl: (url: string) => Promise<void>;
}) {
  return (
    <>
      {opened?.url ? (
        <button type="button" className={PASS_BUTTON_CLASS} onClick={() => void openSafe(openUrl, opened.url).catch(() => undefined)}>
          Open the PR ↗
        </button>
      ) : (
        <button type="button" data-testid="open-pr-step" className={PASS_BUTTON_CLASS} disabled={!mayOpen} onClick={onOpen}>
          Open PR…
        </button>
      )}
      <span className="ml-auto text-xs text-ink-3">
        <Key>e</Key> edit hunk · <Key>o</Key> full file · <Key>esc</Key> close
      </span>
    </>
  );
}

export function OpenPrStep({
  client,
  root,
  diff,
  ready,
  openUrl,
  onBack,
  onClose,
}: {
  client: DaemonClient;
  root: string;
  diff: DiffAnswer | null;
  ready: boolean;
  openUrl: (url: string) => Promise<void>;
  onBack: () => void;
  onClose: () => void;
}) {
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [draft, setDraft] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [draftError, setDraftError] = useState<string | null>(null);
  const [opened, setOpened] = useState<string | null>(null);
  const drafted = useRef(false);
  const job = useJob();

  useEffect(() => {
    if (drafted.current || (draftError !== null && !ready)) return;
    let current = true;
    client.prDraft(root).then(
      (answer) => {
        if (!current) return;
        const value = answer as { title?: unknown; body?: unknown };
        drafted.current = true;
        setTitle(typeof value?.title === "string" ? value.title : "");
        setBody(typeof value?.body === "string" ? value.body : "");
        setDraftError(null);
        setLoaded(true);
      },
      (reason: unknown) => {
        if (!current) return;
        setDraftError(reason instanceof Error ? reason.message : String(reason));
        setLoaded(true);
      },
    );
    return () => {
      current = false;
    };
    // Asked once when the step opens, and again after a failure once the session turns ready.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, root, ready]);

  const open = () => {
    if (job.busy || opened !== null || !loaded || title.trim() === "") return;
    void job.start("Opening the PR", () => client.openSessionPr(root, { title, body, draft }), (result) => {
      const url = (result as { url?: unknown } | undefined)?.url;
      if (typeof url === "string") setOpened(url);
    });
  };
  const latestOpen = useRef(open);
  latestOpen.current = open;

  // "Open PR…" goes with the button that had the focus: the step takes it, and its title once the draft is
  // in, unless the user has moved it to another control meanwhile.
  const step = useRef<HTMLDivElement>(null);
  const titleField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    step.current?.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    const focused = document.activeElement;
    if (loaded && (focusFellToBody() || focused === step.current)) titleField.current?.focus({ preventScroll: true });
  }, [loaded]);

  // Ctrl+Enter from anywhere in the sheet, also once a control that had the focus is gone or disabled and
  // the focus has fallen to the body, where the step's own keys would miss it.
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key !== "Enter" || event.defaultPrevented) return;
      const sheet = step.current?.closest('[role="dialog"]');
      const target = event.target instanceof Node ? event.target : null;
      if (target !== document.body && !(sheet && target && sheet.contains(target))) return;
      event.preventDefault();
      latestOpen.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
  const locked = !loaded || opened !== null;

  return (
    <div ref={step} tabIndex={-1} data-testid="pr-step" className="flex min-h-0 flex-1 flex-col gap-3 outline-none">
      <p className="text-sm text-ink-2">
        One pull request for the whole session
        {diff && (
          <>
            , from <span className="font-mono">{diff.branch}</span> onto <span className="font-mono">{diff.base}</span>
          </>
        )}
        . The title and description come from the goal and its milestones; change anything.
      </p>
      {draftError !== null && (
        <p className="text-sm text-sap">
          Couldn't draft it: {draftError}
          {!ready && " (asked for again once vostrel judges the session ready)"}
        </p>
      )}
      <label className="flex flex-col gap-1 text-sm">
        <span className="text-ink-2">Title</span>
        <input ref={titleField} aria-label="PR title" className={INPUT_CLASS} value={title} disabled={locked} onChange={(e) => setTitle(e.target.value)} />
      </label>
      {/* Never shorter than its box: in a small window the sheet scrolls rather than the box running under the draft switch. */}
      <label className="flex flex-1 flex-col gap-1 text-sm">
        <span className="text-ink-2">Description</span>
        <textarea
          aria-label="PR description"
          className="min-h-40 flex-1 resize-y rounded-md border border-line-strong bg-transparent p-2 font-mono text-[12.5px] text-ink outline-none focus:border-branch"
          value={body}
          disabled={locked}
          onChange={(e) => setBody(e.target.value)}
        />
      </label>
      <label className="flex items-center gap-2 text-sm text-ink-2">
        <input type="checkbox" checked={draft} disabled={opened !== null} onChange={(e) => setDraft(e.target.checked)} />
        open as a draft
      </label>
      {job.job?.status === "failed" && (
        <div role="alert" className={`${ALERT_CLASS} flex items-center gap-3`}>
          <span className="flex-1">{job.job.error}</span>
          <button type="button" className={GHOST_BUTTON_CLASS} onClick={job.clear}>
            Dismiss
          </button>
        </div>
      )}
      {opened !== null && (
        <div data-testid="pr-opened" className="rounded-md bg-pass-soft px-3 py-2 text-sm text-pass">
          ✓ Opened. <ExternalLink url={opened} openUrl={openUrl} />
        </div>
      )}
      <div className="flex flex-wrap items-center gap-3">
        {opened !== null ? (
          <>
            <button type="button" className={PASS_BUTTON_CLASS} onClick={() => void openSafe(openUrl, opened).catch(() => undefined)}>
              Open it ↗
            </button>
            <button type="button" className={BUTTON_CLASS} onClick={onClose}>
              Close
            </button>
          </>
        ) : (
          <>
            <button type="button" data-testid="open-pr" className={PASS_BUTTON_CLASS} disabled={!loaded || job.busy || title.trim() === ""} onClick={open}>
              {job.busy ? "Opening…" : "Open PR"} <span className="text-[11px] opacity-70">{shortcutName("Mod+Enter")}</span>
            </button>
            <button type="button" className={GHOST_BUTTON_CLASS} disabled={job.busy} onClick={onBack}>
              ‹ Back
            </button>
            <DismissJob job={job} />
          </>
        )}
        {diff && <span className="ml-auto text-xs text-ink-3">pushes {diff.branch} and opens the PR on its host</span>}
      </div>
    </div>
  );
}
