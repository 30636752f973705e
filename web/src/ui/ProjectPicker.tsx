// Opening a folder or cloning a repository: the new-session screen and the onboarding's last step.
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import type { PickFolder } from "../core/bridge";
import type { DaemonClient, Repo } from "../core/daemonClient";
import { useJob } from "../core/job";
import { JobLog } from "./JobLog";
import { plainError } from "../core/plainError";
import { ALERT_CLASS, BUTTON_CLASS, CARD_CLASS, INPUT_CLASS, MONO_CLASS, PASS_BUTTON_CLASS } from "./uiClasses";

export const CLONE_PARENT_DEFAULT = "~/Projects";

export function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

async function ask(pickFolder: PickFolder, title: string): Promise<string | null> {
  try {
    return await pickFolder(title);
  } catch {
    return null;
  }
}

export function ProjectPicker(props: { client: DaemonClient; pickFolder?: PickFolder; onPicked: (repo: Repo) => void }) {
  const { client, pickFolder, onPicked } = props;
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const [url, setUrl] = useState("");
  const [parent, setParent] = useState(CLONE_PARENT_DEFAULT);
  const clone = useJob();
  const [request, setRequest] = useState<{ url: string; parent: string } | null>(null);
  const handed = useRef(new Set<string>());
  const cloning = clone.busy;

  const result = clone.job?.status === "done" ? (clone.job.result as { path?: unknown; name?: unknown } | undefined) : undefined;
  const resultPath = typeof result?.path === "string" ? result.path : null;
  const resultName = typeof result?.name === "string" ? result.name : null;
  useEffect(() => {
    if (!resultPath || handed.current.has(resultPath)) return;
    handed.current.add(resultPath);
    onPicked({ repo_root: resultPath, name: resultName || lastSegment(resultPath) });
  }, [resultPath, resultName, onPicked]);

  const openFolder = async () => {
    if (!pickFolder) return;
    setOpenError(null);
    const folder = await ask(pickFolder, "Open a folder");
    if (!folder) return;
    setOpening(true);
    try {
      onPicked(await client.openRepo(folder));
    } catch (failure) {
      setOpenError(plainError(failure instanceof Error ? failure.message : String(failure)));
    } finally {
      setOpening(false);
    }
  };

  const startClone = (req: { url: string; parent: string }) => {
    setRequest(req);
    void clone.start(`Clone ${req.url}`, () => client.cloneRepo(req.url, req.parent));
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = url.trim();
    if (trimmed && !cloning) startClone({ url: trimmed, parent });
  };
  const changeParent = async () => {
    if (!pickFolder) return;
    const folder = await ask(pickFolder, "Clone into");
    if (folder) setParent(folder);
  };
  const urlId = useId();
  const job = clone.job;

  return (
    <div data-testid="project-picker" className="flex flex-col gap-4">
      {/* The clone card takes more of the row: its address field shows a whole clone URL. */}
      <div className="grid gap-4 md:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
        <div className={`flex flex-col gap-2 p-4 ${CARD_CLASS}`}>
          <h3 className="font-semibold">Open a folder</h3>
          <p className="text-sm text-ink-2">A project already on this computer: vostrel works in it where it is.</p>
          <button type="button" className={`${BUTTON_CLASS} self-start`} disabled={!pickFolder || opening || cloning} onClick={() => void openFolder()}>
            Open a folder…
          </button>
          {!pickFolder && <p className="text-xs text-ink-3">The folder picker is the app's; this window has none.</p>}
          {openError && <p role="alert" className={ALERT_CLASS}>{openError}</p>}
        </div>
        <form className={`flex flex-col gap-2 p-4 ${CARD_CLASS}`} onSubmit={submit}>
          <h3 className="font-semibold">Clone a repository</h3>
          <label htmlFor={urlId} className="text-sm text-ink-2">
            Repository URL
          </label>
          <input
            id={urlId}
            className={`${INPUT_CLASS} ${MONO_CLASS}`}
            placeholder="https://github.com/you/project.git"
            value={url}
            disabled={cloning}
            onChange={(e) => setUrl(e.target.value)}
          />
          <p className="flex items-center gap-2 text-sm text-ink-2">
            Into <span data-testid="clone-parent" className={MONO_CLASS}>{parent}</span>
            {pickFolder && (
              <button type="button" className={`${BUTTON_CLASS} px-2 py-0 text-xs`} disabled={cloning} onClick={() => void changeParent()}>
                Change…
              </button>
            )}
          </p>
          <button type="submit" className={`${PASS_BUTTON_CLASS} self-start`} disabled={!url.trim() || cloning}>
            Clone
          </button>
        </form>
      </div>
      {job && request && (
        <JobLog
          label={`Cloning ${request.url}`}
          testId="clone"
          title={
            <>
              Cloning <span className={MONO_CLASS}>{request.url}</span>
            </>
          }
          status={job.status === "starting" ? "running" : job.status}
          lines={job.progress}
          failure={{ headline: "Clone failed.", message: job.error ?? "" }}
          onRetry={() => startClone(request)}
          other={{ label: "Dismiss", onClick: clone.clear }}
        />
      )}
    </div>
  );
}
