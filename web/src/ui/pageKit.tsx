import { useState, type ReactNode } from "react";
import type { Repo } from "../core/daemonClient";
import { useSessions } from "../core/sessions";
import { INPUT_CLASS, PAGE_TITLE_CLASS } from "./uiClasses";

/** The head of a page-level screen: its one level-1 heading, a lede and the page's actions. */
export function PageHeader({ title, lede, actions }: { title: ReactNode; lede?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="flex flex-wrap items-end justify-between gap-x-6 gap-y-3">
      <div className="min-w-0">
        <h1 className={PAGE_TITLE_CLASS}>{title}</h1>
        {lede !== undefined && lede !== null && <p className="mt-1 text-sm text-ink-2">{lede}</p>}
      </div>
      {actions !== undefined && actions !== null && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

/** The repository in effect: the user's pick while it is listed, else the first listed one. */
export function chosenRepo(repos: Repo[] | null, pick: string | null): string | null {
  if (!repos || repos.length === 0) return null;
  if (pick !== null && repos.some((repo) => repo.repo_root === pick)) return pick;
  return repos[0].repo_root;
}

export function useRepoChoice(): { repo: string | null; setRepo: (repo: string) => void; repos: Repo[] | null } {
  const { repos } = useSessions();
  const [pick, setPick] = useState<string | null>(null);
  return { repo: chosenRepo(repos, pick), setRepo: setPick, repos };
}

export function RepoSelect({
  repo,
  setRepo,
  repos,
  disabled = false,
}: {
  repo: string | null;
  setRepo: (repo: string) => void;
  repos: Repo[] | null;
  disabled?: boolean;
}) {
  if (!repos || repos.length < 2) return null;
  return (
    <select aria-label="Repo" className={INPUT_CLASS} value={repo ?? ""} disabled={disabled} onChange={(e) => setRepo(e.target.value)}>
      {repos.map((entry) => (
        <option key={entry.repo_root} value={entry.repo_root}>
          {entry.name}
        </option>
      ))}
    </select>
  );
}
