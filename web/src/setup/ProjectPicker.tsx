// Opening a folder or cloning a repository as the first project. The new-session screen will bring the
// app's own picker to core; until then the onboarding uses this one.
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { PickFolder } from "../core/bridge";
import type { DaemonClient } from "../core/daemonClient";
import { plainError } from "../core/plainError";
import { BUTTON_CLASS, INPUT_CLASS } from "../core/uiClasses";
import { useJob } from "../core/job";
import { JobLog } from "../core/JobLog";

export interface Picked {
  repo_root: string;
  name?: string;
}

const CLONE_PARENT_DEFAULT = "~/Projects";

function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

export function ProjectPicker({
  client,
  pickFolder,
  onPicked,
}: {
  client: DaemonClient;
  pickFolder?: PickFolder;
  onPicked: (picked: Picked) => void;
}) {
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const [url, setUrl] = useState("");
  const [parent, setParent] = useState(CLONE_PARENT_DEFAULT);
  const clone = useJob();
  const lastClone = useRef<{ url: string; parent: string } | null>(null);
  const handed = useRef(new Set<string>());

  const openFolder = async () => {
    if (!pickFolder) return;
    setOpenError(null);
    const path = await pickFolder("Open a project");
    if (!path) return;
    setOpening(true);
    try {
      const repo = await client.openRepo(path);
      onPicked({ repo_root: repo.repo_root, name: repo.name });
    } catch (reason) {
      setOpenError(plainError(reason instanceof Error ? reason.message : String(reason)));
    } finally {
      setOpening(false);
    }
  };

  const startClone = (request: { url: string; parent: string }) => {
    lastClone.current = request;
    clone.start(`Clone ${request.url}`, () => client.cloneRepo(request.url, request.parent));
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = url.trim();
    if (trimmed !== "") startClone({ url: trimmed, parent });
  };

  const result = clone.job?.status === "done" ? (clone.job.result as { path?: unknown; name?: unknown } | null) : null;
  useEffect(() => {
    const path = typeof result?.path === "string" ? result.path : null;
    if (!path || handed.current.has(path)) return;
    handed.current.add(path);
    onPicked({ repo_root: path, name: typeof result?.name === "string" ? result.name : lastSegment(path) });
  }, [result, onPicked]);

  const job = clone.job;
  return (
    <div data-testid="project-picker" className="flex flex-col gap-4">
      <div className="grid gap-3 md:grid-cols-2">
        <div className="flex flex-col gap-2 rounded-lg border border-line-strong bg-surface p-4">
          <b className="text-sm">Open a folder</b>
          <p className="text-xs text-ink-3">A project that's already on this computer.</p>
          <button type="button" className={`${BUTTON_CLASS} self-start`} disabled={!pickFolder || opening} onClick={() => void openFolder()}>
            {opening ? "Opening…" : "Choose a folder…"}
          </button>
          {openError && (
            <p role="alert" className="text-xs text-sap">
              {openError}
            </p>
          )}
        </div>
        <form className="flex flex-col gap-2 rounded-lg border border-line-strong bg-surface p-4" onSubmit={submit}>
          <b className="text-sm">Clone a repository</b>
          <input aria-label="Repository URL" placeholder="https://github.com/you/project" value={url} onChange={(e) => setUrl(e.target.value)} className={INPUT_CLASS} />
          <label className="flex flex-col gap-0.5 text-xs text-ink-3">
            Clone into
            <input value={parent} onChange={(e) => setParent(e.target.value)} className={`${INPUT_CLASS} font-mono`} />
          </label>
          <button type="submit" className={`${BUTTON_CLASS} self-start`} disabled={url.trim() === "" || clone.busy}>
            Clone
          </button>
        </form>
      </div>
      {job && (
        <JobLog
          label={`Cloning ${lastClone.current?.url ?? ""}`}
          testId="clone"
          title={
            <>
              Cloning <span className="font-mono text-[13px]">{lastClone.current?.url}</span>
            </>
          }
          status={job.status === "starting" || job.status === "running" ? "running" : job.status}
          lines={job.progress}
          failure={{ headline: "Clone failed.", message: job.error ?? "" }}
          onRetry={() => lastClone.current && startClone(lastClone.current)}
          other={{ label: "Dismiss", onClick: clone.clear }}
        />
      )}
    </div>
  );
}
