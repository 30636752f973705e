import { useCallback, useContext, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { armDebugLog } from "../../core/bridge";
import type { DaemonClient } from "../../core/daemonClient";
import { PageHeader, RepoSelect, useRepoChoice } from "../../ui/pageKit";
import { plainError } from "../../core/plainError";
import type { AboutInfo, AppUpdater, AppUpdates, ReleaseBuildUpdater } from "../../core/bridge";
import type { ScreenProps } from "../../core/screenTable";
import { StoreContext, useAppState } from "../../core/storeContext";
import { AboutSection, AppUpdateRow } from "../../updates";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, PILL_CLASS, SAP_BUTTON_CLASS, SCREEN_SCROLL_CLASS } from "../../ui/uiClasses";
import { EngineSection } from "./EngineSection";
import { ProvidersSection } from "./ProvidersSection";
import { KeyValueList, MoreToggle, SettingField, SettingRow, SettingSwitch, SettingsSection } from "./settingsParts";
import {
  CONFIG_FIELDS,
  FIELD_BY_KEY,
  changeCount,
  changedKeys,
  configPatch,
  configValues,
  displayValue,
  invalidNumbers,
  otherKeys,
  rebaseDraft,
  type ConfigValues,
} from "./settingsModel";

const errorText = (reason: unknown) => plainError(reason instanceof Error ? reason.message : String(reason));

type Config = { user?: unknown; repo?: unknown; overrides?: Record<string, string>; keys?: unknown };

const NAV: { id: string; label: string; staff?: boolean }[] = [
  { id: "your-settings", label: "Your settings" },
  { id: "this-repo", label: "Project rules" },
  { id: "permissions", label: "Permissions" },
  { id: "providers", label: "Providers" },
  { id: "engine", label: "Engine & health" },
  { id: "staff", label: "Staff only", staff: true },
  { id: "about", label: "About" },
];

const scrollToSection = (id: string) => document.getElementById(id)?.scrollIntoView?.({ behavior: "smooth", block: "start" });

/** The permission policy and organization sections: other screens' folders, handed in by the screen table. */
export type PolicySections = ComponentType<{ client: DaemonClient; rule?: string; ask?: number }>;

export function SettingsRoute(props: ScreenProps & { PolicySections?: PolicySections }) {
  const route = props.route.screen === "settings" ? props.route : { section: undefined, ask: undefined, rule: undefined };
  const { PolicySections } = props;
  return (
    <SettingsScreen
      policy={PolicySections && <PolicySections client={props.client} rule={route.rule} ask={route.ask} />}
      client={props.client}
      installCli={props.installCli}
      appUpdater={props.appUpdater}
      appUpdates={props.appUpdates}
      releaseBuildUpdater={props.releaseBuildUpdater}
      readAbout={props.readAbout}
      section={route.section}
      ask={route.ask}
    />
  );
}

function invalidNote(keys: string[]): ReactNode {
  if (keys.length === 0) return null;
  const labels = keys.map((key) => FIELD_BY_KEY[key].label).join(", ");
  return <p className="text-xs text-sap">{labels} needs a number: the engine keeps what is saved as it is, and an empty value would break it.</p>;
}

export function SettingsScreen({
  client,
  installCli,
  appUpdater,
  appUpdates,
  releaseBuildUpdater,
  readAbout,
  section,
  ask,
  policy,
}: {
  client: DaemonClient;
  installCli?: () => Promise<{ path: string; target: string }>;
  appUpdater?: AppUpdater;
  appUpdates?: AppUpdates;
  releaseBuildUpdater?: ReleaseBuildUpdater;
  readAbout?: () => Promise<AboutInfo>;
  section?: string;
  ask?: number;
  policy?: ReactNode;
}) {
  if (!useContext(StoreContext)) throw new Error("SettingsScreen needs a <StoreContext.Provider>");
  const appUpdate = useAppState((s) => s.appUpdate);
  const { repo, setRepo, repos } = useRepoChoice();
  const reposLoaded = repos !== null;
  const [config, setConfig] = useState<Config | null>(null);
  const [configRepo, setConfigRepo] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [userBase, setUserBase] = useState<ConfigValues>(() => configValues({}));
  const [userDraft, setUserDraft] = useState<ConfigValues>(() => configValues({}));
  const [projectBase, setProjectBase] = useState<ConfigValues>(() => configValues({}));
  const [projectDraft, setProjectDraft] = useState<ConfigValues>(() => configValues({}));
  const [draftRepo, setDraftRepo] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [userSaved, setUserSaved] = useState<string | null>(null);
  const [userError, setUserError] = useState<string | null>(null);
  const [projectSaved, setProjectSaved] = useState<string | null>(null);
  const [projectError, setProjectError] = useState<string | null>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  const [otherOpen, setOtherOpen] = useState(false);
  const [repoOtherOpen, setRepoOtherOpen] = useState(false);
  const [staff, setStaff] = useState(false);
  const latest = useRef(0);
  const state = useRef({ userBase, userDraft, projectBase, projectDraft, draftRepo });
  state.current = { userBase, userDraft, projectBase, projectDraft, draftRepo };

  const load = useCallback(async () => {
    const number = ++latest.current;
    try {
      const answer = ((await client.config(repo ?? undefined)) ?? {}) as Config;
      if (number !== latest.current) return;
      const old = state.current;
      const freshUser = configValues(answer.user);
      const freshProject = configValues(answer.repo);
      setUserBase(freshUser);
      setUserDraft(rebaseDraft(old.userBase, old.userDraft, freshUser));
      setProjectBase(freshProject);
      setProjectDraft(old.draftRepo === repo ? rebaseDraft(old.projectBase, old.projectDraft, freshProject) : freshProject);
      setDraftRepo(repo);
      setConfig(answer);
      setConfigRepo(repo);
      setLoadError(null);
    } catch (reason) {
      if (number === latest.current) setLoadError(errorText(reason));
    }
  }, [client, repo]);

  useEffect(() => {
    if (!reposLoaded) return;
    setConfig(null);
    setProjectSaved(null);
    setProjectError(null);
    void load();
  }, [reposLoaded, load]);

  useEffect(() => {
    let live = true;
    client.debug().then(
      (answer) => live && setStaff(answer?.staff === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [client]);

  const loaded = config !== null;
  const forRepo = loaded && repo !== null && configRepo === repo;
  useEffect(() => {
    if (section) scrollToSection(section);
  }, [section, ask, loaded]);

  const userChanges = changedKeys(userBase, userDraft);
  const projectChanges = forRepo ? changedKeys(projectBase, projectDraft) : [];
  const userInvalid = invalidNumbers(userDraft).filter((key) => userChanges.includes(key));
  const projectInvalid = invalidNumbers(projectDraft).filter((key) => projectChanges.includes(key));

  const run = async (work: () => Promise<void>) => {
    setSaving(true);
    try {
      await work();
    } finally {
      setSaving(false);
    }
  };

  const saveUser = () => {
    if (userChanges.length === 0 || saving || userInvalid.length > 0) return;
    void run(async () => {
      try {
        const answer = await client.patchConfig({ scope: "user", values: configPatch(userBase, userDraft) });
        setUserError(null);
        setUserSaved(`Saved ${(answer?.updated ?? []).join(", ")} for every project to ${answer?.path ?? ""}`);
        await load();
      } catch (reason) {
        setUserError(errorText(reason));
      }
    });
  };

  const saveProject = () => {
    if (!forRepo || !repo || projectChanges.length === 0 || saving || projectInvalid.length > 0) return;
    void run(async () => {
      try {
        const answer = await client.patchConfig({ scope: "repo", repo, values: configPatch(projectBase, projectDraft) });
        setProjectError(null);
        setProjectSaved(`Saved ${(answer?.updated ?? []).join(", ")} to ${answer?.path ?? ""}`);
        await load();
      } catch (reason) {
        setProjectError(errorText(reason));
      }
    });
  };

  const clearOverride = (key: string, where: string) => {
    if (!repo || saving) return;
    void run(async () => {
      try {
        await client.patchConfig({ scope: where === "repo" ? "shared" : "repo", repo, unset: [key] });
        await load();
      } catch (reason) {
        setUserError(errorText(reason));
      }
    });
  };

  const overrideNote = (key: string): ReactNode => {
    const where = forRepo ? config?.overrides?.[key] : undefined;
    if (!where) return null;
    const value = (config?.repo as Record<string, unknown> | undefined)?.[key];
    return (
      <span className="mt-1 flex flex-wrap items-center gap-2">
        <span className={`${PILL_CLASS} text-sap`}>{displayValue(FIELD_BY_KEY[key], value)} in this project</span>
        <button type="button" className={GHOST_BUTTON_CLASS} disabled={saving} onClick={() => clearOverride(key, where)}>
          {where === "repo" ? "Clear in .vostrel/config.json" : "Clear override"}
        </button>
        {where === "repo" && <span className="text-ink-3">Committed: this changes the file for everyone on the repo.</span>}
      </span>
    );
  };

  const userFields = CONFIG_FIELDS.filter((f) => f.scope === "user" && (f.main || moreOpen));
  const moreCount = CONFIG_FIELDS.filter((f) => f.scope === "user" && !f.main).length;
  const userOthers = loaded ? otherKeys(config.user, true) : [];
  const repoOthers = loaded ? otherKeys(config.repo, false) : [];

  return (
    <div className={`${SCREEN_SCROLL_CLASS} flex flex-col`}>
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-6 p-s4 pb-28">
        <PageHeader
          title="Settings"
          lede="Your settings apply to every project; a project can override them. Below: permissions, this project's rules, sign-ins and engine health."
          actions={<RepoSelect repo={repo} setRepo={(next) => { setRepo(next); setProjectSaved(null); setProjectError(null); }} repos={repos} disabled={saving} />}
        />
        <nav aria-label="Settings sections" className="flex flex-wrap gap-1">
          {NAV.filter((entry) => !entry.staff || staff).map((entry) => (
            <button key={entry.id} type="button" className={GHOST_BUTTON_CLASS} onClick={() => scrollToSection(entry.id)}>
              {entry.label}
            </button>
          ))}
        </nav>
        {reposLoaded && repos.length === 0 && <p className="text-sm text-ink-2">No repo yet: start a session in one and it shows here.</p>}
        {loadError !== null && (
          <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between gap-3`}>
            <span>Could not load settings: {loadError}</span>
            <button type="button" className={BUTTON_CLASS} onClick={() => void load()}>
              Retry
            </button>
          </div>
        )}
        {loaded && (
          <SettingsSection id="your-settings" title="Your settings" blurb="Saved to ~/.vostrel/config.json and applied to every project, unless a project overrides one.">
            {userFields.map((field) => (
              <SettingField
                key={field.key}
                field={field}
                value={userDraft[field.key]}
                edited={userChanges.includes(field.key)}
                disabled={saving}
                note={overrideNote(field.key)}
                onChange={(value) => {
                  setUserDraft((draft) => ({ ...draft, [field.key]: value }));
                  setUserSaved(null);
                }}
              />
            ))}
            <div className="flex flex-wrap gap-2 px-4 py-2">
              <MoreToggle open={moreOpen} count={moreCount} onToggle={() => setMoreOpen((open) => !open)} />
              {userOthers.length > 0 && (
                <MoreToggle open={otherOpen} label="Other settings you have" count={userOthers.length} onToggle={() => setOtherOpen((open) => !open)} />
              )}
            </div>
            {otherOpen && userOthers.length > 0 && (
              <KeyValueList lines={userOthers} note="~/.vostrel/config.json: what you have set for every repo, which a repo's own files override." />
            )}
            {(userChanges.length > 0 || userSaved !== null || userError !== null) && (
              <div className="flex flex-col gap-2 px-4 py-3">
                {userChanges.length > 0 ? (
                  <div className="flex flex-wrap items-center justify-between gap-2">
                    <span className="text-sm text-ink-2">{changeCount(userChanges.length)}, for every project</span>
                    <span className="flex gap-2">
                      <button type="button" className={BUTTON_CLASS} disabled={saving} onClick={() => setUserDraft(userBase)}>
                        Discard
                      </button>
                      <button type="button" className={SAP_BUTTON_CLASS} disabled={saving || userInvalid.length > 0} onClick={saveUser}>
                        {saving ? "Saving…" : "Save your settings"}
                      </button>
                    </span>
                  </div>
                ) : (
                  userSaved !== null && <p role="status" className="text-sm text-pass">{userSaved}</p>
                )}
                {userChanges.length > 0 && invalidNote(userInvalid)}
                {userError !== null && <p role="alert" className="text-sm text-sap">Could not save: {userError}</p>}
              </div>
            )}
          </SettingsSection>
        )}
        {loaded && <ClaudePermissionMode client={client} />}
        {forRepo && (
          <SettingsSection id="this-repo" title="Project rules" blurb="Only a repo's own files carry these, so they save to this repo.">
            <SettingField
              field={FIELD_BY_KEY.checks}
              value={projectDraft.checks}
              edited={projectChanges.includes("checks")}
              disabled={saving}
              onChange={(value) => {
                setProjectDraft((draft) => ({ ...draft, checks: value }));
                setProjectSaved(null);
              }}
            />
            {repoOthers.length > 0 && (
              <div className="px-4 py-2">
                <MoreToggle open={repoOtherOpen} label="Everything else" count={repoOthers.length} onToggle={() => setRepoOtherOpen((open) => !open)} />
              </div>
            )}
            {repoOtherOpen && repoOthers.length > 0 && (
              <KeyValueList lines={repoOthers} note="Edit these in .vostrel/config.json (the repo's, committed) or .vostrel/config.local.json (yours)." />
            )}
          </SettingsSection>
        )}
        {policy}
        <ProvidersSection client={client} repo={repo} keys={loaded ? config.keys : undefined} reloadConfig={load} />
        <EngineSection client={client} repo={repo} reposLoaded={reposLoaded} installCli={installCli} />
        {staff && (
          <SettingsSection id="staff" title="Staff only" staff blurb="Internal tools for Vostrel staff. Not shown to customers.">
            <DebugLoggingRow client={client} />
            <AppUpdateRow client={client} updater={appUpdater} release={releaseBuildUpdater} readAbout={readAbout} />
          </SettingsSection>
        )}
        <AboutSection read={readAbout} updates={appUpdates} status={appUpdate} />
        {projectChanges.length === 0 && projectSaved !== null && <p role="status" className="text-sm text-pass">{projectSaved}</p>}
      </div>
      {repo !== null && projectChanges.length > 0 && (
        <div role="region" aria-label="Project changes" className="sticky bottom-0 border-t border-line bg-surface px-s4 py-3">
          <div className="mx-auto flex max-w-3xl flex-col gap-1">
            <div className="flex flex-wrap items-center justify-between gap-2">
              <span className="text-sm">{changeCount(projectChanges.length)}</span>
              <span className="flex gap-2">
                <button type="button" className={BUTTON_CLASS} disabled={saving} onClick={() => setProjectDraft(projectBase)}>
                  Discard
                </button>
                <button type="button" className={SAP_BUTTON_CLASS} disabled={saving || projectInvalid.length > 0} onClick={saveProject}>
                  {saving ? "Saving…" : "Save"}
                </button>
              </span>
            </div>
            <p className="text-xs text-ink-3">Project rules save to this repo: .vostrel/config.local.json, not committed.</p>
            {invalidNote(projectInvalid)}
            {projectError !== null && <p role="alert" className="text-sm text-sap">Could not save: {projectError}</p>}
          </div>
        </div>
      )}
    </div>
  );
}

const MODES = [
  { value: "default", label: "Normal", blurb: "Claude's held permission requests show up in the Inbox for you to answer." },
  { value: "auto", label: "Auto", blurb: "Claude approves most commands itself; only what it can't decide reaches you." },
];

function ClaudePermissionMode({ client }: { client: DaemonClient }) {
  const [settings, setSettings] = useState<Record<string, unknown> | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    client.userSettings().then(
      (answer) => live && setSettings(answer ?? {}),
      (reason) => live && setFailure(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [client]);
  const current = settings?.claude_permission_mode;
  const pick = async (mode: string) => {
    if (!settings || saving || mode === current) return;
    setSaving(true);
    setSaveError(null);
    try {
      setSettings((await client.patchUserSettings({ claude_permission_mode: mode })) ?? {});
    } catch (reason) {
      setSaveError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };
  const help = failure !== null ? `Not offered by this engine: ${failure}` : (MODES.find((m) => m.value === current)?.blurb ?? "How Claude's permission requests are handled.");
  return (
    <SettingsSection id="you" title="How Claude asks you" blurb="Whether Claude's held requests wait for you in the Inbox or Claude decides most itself.">
      <SettingRow
        label="Claude permission mode"
        help={
          <>
            {help}
            {saveError !== null && <span className="block text-sap">Could not save: {saveError}</span>}
          </>
        }
        controls={
          failure === null && (
            <div role="radiogroup" aria-label="Claude permission mode" className="flex rounded-md border border-line-strong">
              {MODES.map((mode) => (
                <button
                  key={mode.value}
                  type="button"
                  role="radio"
                  aria-checked={current === mode.value}
                  title={mode.blurb}
                  disabled={saving}
                  onClick={() => void pick(mode.value)}
                  className={`px-3 py-1 text-sm ${current === mode.value ? "bg-branch-soft font-medium text-ink" : "text-ink-2"}`}
                >
                  {mode.label}
                </button>
              ))}
            </div>
          )
        }
      />
    </SettingsSection>
  );
}

function DebugLoggingRow({ client }: { client: DaemonClient }) {
  const [answer, setAnswer] = useState<{ staff?: boolean; enabled?: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    client.debug().then(
      (got) => {
        armDebugLog(client, got);
        if (live) setAnswer(got ?? {});
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [client]);
  if (!answer?.staff) return null;
  const toggle = async (enabled: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const got = await client.setDebug(enabled);
      armDebugLog(client, got);
      setAnswer(got ?? {});
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingRow
      label="Upload debug logs"
      help={
        <>
          While this is on, vostrel's and this app's debug logs upload to vostrel.
          {error !== null && <span className="block text-sap">Could not save: {error}</span>}
        </>
      }
      controls={<SettingSwitch label="Debug logging" checked={answer.enabled === true} disabled={busy} onChange={(on) => void toggle(on)} />}
    />
  );
}
