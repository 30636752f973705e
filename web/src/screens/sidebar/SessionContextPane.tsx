import { useMemo, useRef, useState, type CSSProperties } from "react";
import { forestOf } from "../../core/agentForest";
import { useDaemonClient } from "../../core/daemonHooks";
import { useGoal } from "../../core/goal";
import type { Navigate, Route } from "../../core/routes";
import { useCloseSession, useSessions } from "../../core/sessions";
import { isParked, sessionAge } from "../../core/status";
import { useAppState, useStore } from "../../core/storeContext";
import { unsavedEditText, useUnsavedEdit } from "../../core/unsavedEdits";
import { GoalPanel } from "./GoalPanel";
import { sessionCounts, sessionRunLine } from "./sidebarModel";

const RENAME_WHAT = "The session name";

export function SessionContextPane({
  session,
  route,
  navigate,
  openUrl,
  style,
}: {
  session: { root: string; repo: string } | null;
  route: Route;
  navigate: Navigate;
  openUrl: (url: string) => Promise<void>;
  style?: CSSProperties;
}) {
  const client = useDaemonClient();
  // Its parts keep their height and the pane scrolls: a part that clips (the identity line) would shrink to a sliver.
  return (
    <section aria-label="Session context" data-testid="session-context" style={style} className="flex min-h-0 flex-[0_1_auto] flex-col gap-3 overflow-auto px-4 py-3 *:flex-none">
      {!session || !client ? (
        <p className="text-[13px] text-ink-3">{client ? "Pick a session below to see its goal and where it stands." : "No engine to show a session from."}</p>
      ) : (
        <SessionContext key={`${session.repo}\u0000${session.root}`} root={session.root} repo={session.repo} route={route} navigate={navigate} openUrl={openUrl} />
      )}
    </section>
  );
}

function SessionContext({ root, repo, route, navigate, openUrl }: { root: string; repo: string; route: Route; navigate: Navigate; openUrl: (url: string) => Promise<void> }) {
  const client = useDaemonClient();
  const store = useStore();
  const { find, hidden, repos, rename } = useSessions();
  const record = find(root);
  const workspaces = useAppState((s) => s.workspaces);
  const alive = useAppState((s) => s.alive);
  const tree = useMemo(() => forestOf(workspaces, hidden).tree(root), [workspaces, root, hidden]);
  const goal = useGoal(client, repo, root, store);
  const paused = record ? isParked(record) : false;
  const repoName = repos?.find((r) => r.repo_root === repo)?.name ?? repo;
  const close = useCloseSession(navigate);

  const [renaming, setRenaming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [value, setValue] = useState("");
  // Focus went elsewhere while the typed name was unsaved: the field stays, saying why.
  const [left, setLeft] = useState(false);
  const inFlight = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const changed = value.trim() !== (record?.name ?? "");
  useUnsavedEdit(renaming && changed, RENAME_WHAT, () => field.current?.focus());

  const shown = route.screen === "session" && route.root === root;
  const name = record?.name || (typeof record?.goal === "string" ? record.goal : "") || goal?.goal || "";

  const commit = async () => {
    if (inFlight.current) return;
    if (!changed) {
      setRenaming(false);
      return;
    }
    inFlight.current = true;
    try {
      await rename(root, value);
      setRenaming(false);
      setError(null);
    } catch (reason) {
      setError(`Couldn't rename: ${reason instanceof Error ? reason.message : String(reason)}`);
    } finally {
      inFlight.current = false;
    }
  };

  const counts = useMemo(() => sessionCounts(tree, alive), [tree, alive]);
  // The goal panel's switch says whether autopilot is on; the line then leaves the mode to it.
  const switchShown = Boolean(goal) && !paused;
  const standing = !record ? "…" : paused ? sessionAge(record) : sessionRunLine(String(record.mode ?? ""), switchShown, counts);

  return (
    <>
      {renaming ? (
        <div className="flex flex-col gap-1">
          <input
            ref={field}
            aria-label="Session name"
            autoFocus
            value={value}
            placeholder={String(record?.goal || goal?.goal || "Name this session")}
            onFocus={(e) => {
              setLeft(false);
              e.currentTarget.select();
            }}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void commit();
              } else if (e.key === "Escape") {
                e.preventDefault();
                setRenaming(false);
                setError(null);
              }
            }}
            // An unchanged name closes as focus leaves; a changed one stays until saved or discarded.
            onBlur={() => (changed ? setLeft(true) : setRenaming(false))}
            className="w-full border-0 border-b border-branch bg-transparent py-0.5 text-[15px] font-semibold text-ink outline-none"
          />
          {error ? (
            <p role="alert" className="text-xs text-sap">
              {error}
            </p>
          ) : (
            <p data-testid="rename-hint" className={`text-xs ${left ? "text-sap" : "text-ink-3"}`}>
              {left ? unsavedEditText(RENAME_WHAT) : "Enter save · esc discard"}
            </p>
          )}
        </div>
      ) : (
        <div className="flex items-start gap-1">
          <button
            type="button"
            className="min-w-0 flex-1 text-left text-[15px] font-semibold leading-snug hover:text-branch"
            title={shown ? undefined : "Open the session"}
            onClick={() => navigate({ screen: "session", root, repo, agent: root })}
          >
            {name ? name : <span className="font-normal italic text-ink-3">No goal set</span>}
          </button>
          <button
            type="button"
            aria-label="Rename session"
            title="Rename session"
            className="flex-none px-1 text-ink-3 hover:text-ink"
            onClick={() => {
              setValue(record?.name ?? "");
              setLeft(false);
              setRenaming(true);
            }}
          >
            ✎
          </button>
        </div>
      )}
      <p data-testid="session-identity" title={`${root} · ${repoName} · ${standing}`} className="truncate text-xs text-ink-3">
        <span className="font-mono">{root}</span> · {repoName} · {standing}
      </p>
      {client && (
        <GoalPanel
          client={client}
          repo={repo}
          root={root}
          store={store}
          paused={paused}
          onReview={() => navigate({ screen: "session", root, repo, agent: root, sheet: { kind: "review" } })}
          openUrl={openUrl}
          onClose={close ? () => close(root) : undefined}
        />
      )}
    </>
  );
}
