import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PickFolder } from "../core/bridge";
import type { DaemonClient, Repo } from "../core/daemonClient";
import { plainError } from "../core/plainError";
import type { Route } from "../core/routes";
import { useSessions } from "../core/sessions";
import { BUTTON_CLASS } from "../ui/uiClasses";
import { OnboardingFrame, PRIMARY_BUTTON_CLASS, SMALL_NOTE_CLASS, StartingScreen } from "./frame";
import {
  AccountSignInStep,
  InstallRow,
  ProviderCard,
  ProviderInstallLog,
  ProviderSignInStep,
  ReadyStep,
} from "./onboardingSteps";
import { PresetStep } from "./PresetStep";
import { ProjectPicker } from "../ui/ProjectPicker";
import { anySignedIn, isInstalled, joinNames, markOnboarded, needsSignIn, providerCopy, type ProviderRow } from "./providers";
import { useInstalls } from "./useInstalls";

export type Step = "loading" | "signin" | "connect" | "install" | "provider-signin" | "ready" | "permissions" | "project";

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

const nameOf = (row: ProviderRow) => providerCopy(row).name;

/** The first-run wizard: account, providers, their sign-in, the permission preset and a first project. */
export function Onboarding({
  client,
  providers,
  openUrl,
  pickFolder,
  onDone,
}: {
  client: DaemonClient;
  providers: ProviderRow[] | null;
  openUrl: (url: string) => Promise<void>;
  pickFolder?: PickFolder;
  onDone: (route: Route) => void;
}) {
  const [step, setStep] = useState<Step>("loading");
  const [rows, setRows] = useState<ProviderRow[]>(providers ?? []);
  const [picked, setPicked] = useState<string[]>([]);
  const [later, setLater] = useState<string[]>([]);
  const [refreshError, setRefreshError] = useState<string | null>(null);
  const [order, setOrder] = useState<string[]>([]);
  const sessions = useSessions();

  const refresh = useCallback(async (): Promise<ProviderRow[]> => {
    try {
      const answer = (await client.providersInstalled()) as unknown;
      const list = (Array.isArray(answer) ? answer : []) as ProviderRow[];
      setRows(list);
      setRefreshError(null);
      return list;
    } catch (reason) {
      setRefreshError(plainError(messageOf(reason)));
      throw reason;
    }
  }, [client]);

  const onInstalled = useCallback(() => void refresh().catch(() => undefined), [refresh]);
  const { installs, start, forget } = useInstalls(client, onInstalled);

  useEffect(() => {
    let current = true;
    client.account().then(
      (answer) => current && setStep(answer?.signed_in === true ? "connect" : "signin"),
      () => current && setStep("connect"),
    );
    return () => {
      current = false;
    };
  }, [client]);

  useEffect(() => {
    if (step === "connect") void refresh().catch(() => undefined);
  }, [step, refresh]);

  useEffect(() => {
    if (anySignedIn(rows)) markOnboarded();
  }, [rows]);

  const pickedInOrder = useMemo(() => rows.filter((row) => picked.includes(row.provider)), [rows, picked]);
  const installedHere = useMemo(() => Object.keys(installs).filter((p) => installs[p].status === "done"), [installs]);
  const toSignIn = useMemo(() => rows.filter((row) => needsSignIn(row) && !later.includes(row.provider)), [rows, later]);

  // One install at a time, in row order; a failed one holds the rest until retried or skipped.
  useEffect(() => {
    if (step !== "install") return;
    if (pickedInOrder.some((row) => installs[row.provider] && installs[row.provider].status !== "done")) return;
    const next = pickedInOrder.find((row) => !installs[row.provider]);
    if (next) start(next.provider);
  }, [step, pickedInOrder, installs, start]);

  useEffect(() => {
    if (step !== "provider-signin") return;
    if (toSignIn.length === 0) {
      setStep("ready");
      return;
    }
    if (!toSignIn.every((row) => order.includes(row.provider))) setOrder(toSignIn.map((row) => row.provider));
  }, [step, toSignIn, order]);

  const skipInstall = (provider: string) => {
    forget(provider);
    const left = picked.filter((p) => p !== provider);
    setPicked(left);
    if (left.length === 0 && !rows.some(isInstalled)) setStep("connect");
  };

  const finishing = useRef(false);
  const finish = async (project: Repo) => {
    if (finishing.current) return;
    finishing.current = true;
    await sessions.reload().catch(() => undefined);
    onDone({ screen: "new", repo: project.repo_root });
  };

  const banner = refreshError !== null && (
    <div role="alert" data-testid="onb-refresh-failed" className="flex flex-wrap items-center gap-3 rounded-md bg-sap-soft px-3 py-2 text-sm text-sap">
      <span className="min-w-0 flex-1">Couldn't read your providers again: {refreshError}</span>
      <button type="button" className={BUTTON_CLASS} onClick={() => void refresh().catch(() => undefined)}>
        Retry
      </button>
    </div>
  );

  switch (step) {
    case "loading":
      return <StartingScreen />;
    case "signin":
      return <AccountSignInStep client={client} openUrl={openUrl} onSignedIn={() => setStep("connect")} onSkip={() => setStep("connect")} />;
    case "connect": {
      const found = rows.filter(isInstalled);
      const [label, note] =
        pickedInOrder.length > 0
          ? [
              `Connect ${joinNames(pickedInOrder.map(nameOf))}`,
              "Each runs its maker's official installer, unchanged. Installing accepts that maker's own terms with the maker; vostrel isn't a party to them.",
            ]
          : found.length > 0
            ? [
                `Continue with ${joinNames(found.map(nameOf))}`,
                "vostrel uses what it found where it is, and doesn't touch it. You can add the others any time in Settings › Providers.",
              ]
            : ["Connect", "Pick at least one to go on. You can add the others any time in Settings › Providers."];
      const blocked = (pickedInOrder.length === 0 && found.length === 0) || refreshError !== null;
      return (
        <OnboardingFrame
          step="connect"
          kicker="Step 2 of 3"
          title="Connect your providers"
          lede="Pick the coding agents you'll run, one or more. vostrel runs each maker's own installer, as it is, and uses the CLI where the installer puts it; each keeps itself up to date. One you already have, vostrel simply uses."
        >
          <div className="grid gap-3 md:grid-cols-2">
            {rows.map((row) => (
              <ProviderCard
                key={row.provider}
                row={row}
                picked={picked.includes(row.provider)}
                installed={installedHere.includes(row.provider)}
                onPick={() => setPicked((list) => (list.includes(row.provider) ? list : [...list, row.provider]))}
                onUndo={() => setPicked((list) => list.filter((p) => p !== row.provider))}
              />
            ))}
          </div>
          {banner}
          <div className="flex flex-wrap items-center gap-4">
            <button type="button" className={PRIMARY_BUTTON_CLASS} disabled={blocked} onClick={() => setStep("install")}>
              {label}
            </button>
            <span className={`${SMALL_NOTE_CLASS} min-w-0 flex-1`}>{note}</span>
          </div>
        </OnboardingFrame>
      );
    }
    case "install": {
      const shown = rows.filter((row) => picked.includes(row.provider) || isInstalled(row));
      const allDone = pickedInOrder.every((row) => installs[row.provider]?.status === "done");
      const names = joinNames(shown.map(nameOf));
      return (
        <OnboardingFrame
          step="install"
          kicker="Step 2 of 3"
          title={allDone ? `${names} ${shown.length > 1 ? "are" : "is"} connected` : `Connecting ${names}`}
          lede={
            allDone
              ? "Each sits where its installer put it, or stays yours where it is. Next, each one's own sign-in."
              : "This runs on its own: each maker's installer, as it is."
          }
        >
          <div className="flex flex-col gap-3">
            {shown.map((row) => {
              const entry = installs[row.provider];
              const copy = providerCopy(row);
              if (entry?.status === "done") {
                return (
                  <InstallRow
                    key={row.provider}
                    row={row}
                    ok
                    note={
                      <>
                        Installed by {copy.maker}'s installer
                        {row.path && (
                          <>
                            {" at "}
                            <span className="font-mono">{row.path}</span>
                          </>
                        )}
                        .
                      </>
                    }
                  />
                );
              }
              if (picked.includes(row.provider) && entry) {
                return (
                  <ProviderInstallLog
                    key={row.provider}
                    row={row}
                    install={entry}
                    openUrl={openUrl}
                    onRetry={() => start(row.provider)}
                    onSkip={() => skipInstall(row.provider)}
                  />
                );
              }
              if (picked.includes(row.provider)) return <InstallRow key={row.provider} row={row} ok={false} note="Waiting · installs next" />;
              return (
                <InstallRow
                  key={row.provider}
                  row={row}
                  ok
                  note={
                    <>
                      Found at <span className="font-mono">{row.path}</span>; it updates itself, vostrel doesn't touch it.
                    </>
                  }
                />
              );
            })}
          </div>
          {banner}
          {allDone && refreshError === null && (
            <button
              type="button"
              className={`${PRIMARY_BUTTON_CLASS} self-start`}
              onClick={() => void refresh().then(() => setStep("provider-signin"), () => undefined)}
            >
              Continue
            </button>
          )}
        </OnboardingFrame>
      );
    }
    case "provider-signin": {
      const row = toSignIn[0];
      if (!row) return null;
      const check = async () => {
        const list = await refresh();
        return list.find((r) => r.provider === row.provider)?.signed_in === true;
      };
      return (
        <ProviderSignInStep
          key={row.provider}
          row={row}
          index={Math.max(0, order.indexOf(row.provider))}
          of={Math.max(1, order.length)}
          rest={toSignIn.slice(1).map(nameOf)}
          already={rows.filter((r) => r.state === "installed" && r.path && r.signed_in === true).map(nameOf)}
          check={check}
          openUrl={openUrl}
          onLater={() => setLater((list) => [...list, row.provider])}
          problem={banner || undefined}
        />
      );
    }
    case "ready":
      return (
        <ReadyStep
          rows={rows}
          installed={installedHere}
          onSignIn={(provider) => {
            setLater((list) => list.filter((p) => p !== provider));
            setStep("provider-signin");
          }}
          onNext={() => setStep("permissions")}
        />
      );
    case "permissions":
      return <PresetStep client={client} onNext={() => setStep("project")} />;
    case "project":
      return (
        <OnboardingFrame
          step="project"
          kicker="Ready"
          title="Pick a project"
          lede="The folder vostrel works in: one on this computer, or a repository to clone. Your first session starts there."
        >
          <ProjectPicker client={client} pickFolder={pickFolder} onPicked={(project) => void finish(project)} />
        </OnboardingFrame>
      );
  }
}
