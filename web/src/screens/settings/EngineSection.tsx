import { useCallback, useEffect, useRef, useState } from "react";
import type { DaemonClient, Meta } from "../../core/daemonClient";
import { plainError } from "../../core/plainError";
import { useAppState, useStore } from "../../core/storeContext";
import { ALERT_CLASS, BUTTON_CLASS, PASS_BUTTON_CLASS } from "../../ui/uiClasses";
import { EngineUpgradeCard, useEngineUpgrade } from "../../setup/engineUpgrade";
import { attentionCount, engineBlurb, groupChecks, readChecks, type HealthCheck } from "./engineModel";
import { MoreToggle, SettingRow, SettingsSection } from "./settingsParts";

const errorText = (reason: unknown) => plainError(reason instanceof Error ? reason.message : String(reason));

const CONNECTION_TEXT: Record<string, string> = {
  open: "connected",
  closed: "reconnecting…",
  unauthorized: "token refused",
  connecting: "connecting…",
  idle: "no engine",
};

const GLYPHS: Record<string, [string, string]> = { ok: ["✓", "text-pass"], warn: ["!", "text-sap"], fail: ["✗", "text-fail"] };

function DoctorCheck({ check }: { check: HealthCheck }) {
  const [glyph, colour] = GLYPHS[check.level] ?? ["·", "text-ink-3"];
  return (
    <div className="flex items-start gap-3 px-4 py-2 text-sm" data-testid="doctor-check">
      <span aria-hidden className={`w-3 font-semibold ${colour}`}>{glyph}</span>
      <span className="w-40 shrink-0 font-medium">{check.name}</span>
      <span className="min-w-0 flex-1 break-words text-ink-2">{check.detail}</span>
    </div>
  );
}

type CliState = { kind: "idle" | "installing" | "failed"; error?: string } | { kind: "installed"; path: string | null };

export function EngineSection({
  client,
  repo,
  reposLoaded,
  installCli,
}: {
  client: DaemonClient;
  repo: string | null;
  reposLoaded: boolean;
  installCli?: () => Promise<{ path: string; target: string }>;
}) {
  const store = useStore();
  const connection = useAppState((s) => s.connection);
  const upgrade = useEngineUpgrade(client, store);
  const [checks, setChecks] = useState<HealthCheck[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [meta, setMeta] = useState<Meta | null>(null);
  const [optionalOpen, setOptionalOpen] = useState(false);
  const [cli, setCli] = useState<CliState>({ kind: "idle" });
  const checkRun = useRef(0);
  const metaRun = useRef(0);

  // Numbered: a slow answer for the previous repository never lands over a newer one.
  const runChecks = useCallback(async () => {
    const number = ++checkRun.current;
    setBusy(true);
    try {
      const answer = await client.doctor(repo ?? undefined);
      if (number !== checkRun.current) return;
      setChecks(readChecks(answer));
      setError(null);
    } catch (reason) {
      if (number !== checkRun.current) return;
      setChecks(null);
      setError(errorText(reason));
    } finally {
      if (number === checkRun.current) setBusy(false);
    }
  }, [client, repo]);

  const readMeta = useCallback(async () => {
    const number = ++metaRun.current;
    try {
      const answer = await client.meta();
      if (number === metaRun.current) setMeta(answer ?? null);
    } catch {
      if (number === metaRun.current) setMeta(null);
    }
  }, [client]);

  useEffect(() => {
    if (!reposLoaded) return;
    setChecks(null);
    void runChecks();
  }, [reposLoaded, runChecks]);

  useEffect(() => {
    void readMeta();
  }, [readMeta]);

  const upgradeDone = upgrade.state.kind === "done";
  useEffect(() => {
    if (!upgradeDone) return;
    void runChecks();
    void readMeta();
  }, [upgradeDone, runChecks, readMeta]);

  const { shown, optional, updateNotice } = groupChecks(checks ?? []);
  const count = attentionCount(shown, checks !== null ? updateNotice : null);
  const notice = checks !== null ? updateNotice : null;

  let engineHelp;
  if (notice !== null) engineHelp = <span className="text-sap">{plainError(notice)}</span>;
  else if (checks === null) engineHelp = meta ? "Whether a newer vostrel is out comes from the health check, which hasn't answered." : "Not connected.";
  else engineHelp = "Up to date, as far as the last check against PyPI went.";

  const installTool = async () => {
    if (!installCli) return;
    setCli({ kind: "installing" });
    try {
      const answer = await installCli();
      setCli({ kind: "installed", path: typeof answer?.path === "string" ? answer.path : null });
    } catch (reason) {
      setCli({ kind: "failed", error: errorText(reason) });
    }
  };
  let cliHelp: string;
  if (cli.kind === "installed") cliHelp = `Installed${cli.path ? ` as ${cli.path}` : ""}: a terminal can run vostrel now.`;
  else if (cli.kind === "failed") cliHelp = `Could not install: ${cli.error ?? ""}`;
  else if (installCli) cliHelp = "Puts the vostrel command on your PATH, so a terminal can run it.";
  else cliHelp = "Puts the vostrel command on your PATH. Not in this build yet: it comes with the bundled engine.";

  return (
    <SettingsSection
      id="engine"
      title="Engine & health"
      blurb={engineBlurb(error !== null, checks !== null, count)}
      actions={
        <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void runChecks()}>
          {busy ? "Checking…" : error !== null ? "Try again" : "Check again"}
        </button>
      }
    >
      <SettingRow label="Daemon connection" help="The live connection between the app and vostrel." controls={<span className="font-mono text-xs text-ink-2">daemon · {CONNECTION_TEXT[connection] ?? connection}</span>} />
      <SettingRow
        label="Engine"
        help={engineHelp}
        wide={upgrade.state.kind !== "idle"}
        controls={
          <>
            {meta && (
              <span className="font-mono text-xs text-ink-2">
                vostrel {meta.engine_version} · API {meta.api_version}
                {meta.airgap === true && " · air-gapped"}
              </span>
            )}
            {notice !== null && upgrade.state.kind === "idle" && (
              <button type="button" className={PASS_BUTTON_CLASS} onClick={() => void upgrade.start()}>
                Update vostrel
              </button>
            )}
          </>
        }
      />
      {upgrade.state.kind !== "idle" && (
        <div className="px-4 py-2">
          <EngineUpgradeCard state={upgrade.state} onDismiss={upgrade.dismiss} />
        </div>
      )}
      <SettingRow
        label="Command-line tool"
        help={cliHelp}
        controls={
          <button
            type="button"
            className={BUTTON_CLASS}
            disabled={!installCli || cli.kind === "installing" || cli.kind === "installed"}
            title={installCli ? undefined : "Not in this build yet"}
            onClick={() => void installTool()}
          >
            {cli.kind === "installing" ? "Installing…" : cli.kind === "installed" ? "Installed" : "Install command-line tool"}
          </button>
        }
      />
      {error !== null && (
        <div className="px-4 py-2">
          <p role="alert" className={ALERT_CLASS}>Could not run the checks: {error}</p>
        </div>
      )}
      {shown.map((check, index) => (
        <DoctorCheck key={`${check.name}-${index}`} check={check} />
      ))}
      {optional.length > 0 && (
        <div className="px-4 py-2">
          <MoreToggle open={optionalOpen} label="Only some setups need these" count={optional.length} onToggle={() => setOptionalOpen((open) => !open)} />
        </div>
      )}
      {optionalOpen && optional.map((check, index) => <DoctorCheck key={`opt-${check.name}-${index}`} check={check} />)}
    </SettingsSection>
  );
}
