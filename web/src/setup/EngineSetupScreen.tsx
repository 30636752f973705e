import { useCallback, useEffect, useRef, useState } from "react";
import { parseEngineTooOld, waitForEngine } from "../core/engineStatus";
import { plainError } from "../core/plainError";
import { OnboardingFrame, PRIMARY_BUTTON_CLASS, QUIET_BUTTON_CLASS, Spinner } from "./frame";
import { JobLog } from "../ui/JobLog";
import type { SetupBridge, SetupReport } from "./setupBridge";
import { lastLogLines, terminalText } from "./terminalText";
import { CodeText } from "../ui/CodeText";

type Phase =
  | { kind: "idle" }
  | { kind: "installing" }
  | { kind: "install-failed"; message: string }
  | { kind: "starting" }
  | { kind: "start-failed"; message: string };

const OUTPUT_KEPT = 16_000;

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** What an install adds, given what the probe found. */
export function installAdditions(report: SetupReport | null): string {
  const present = (name: string) => Boolean(report?.tools.find((tool) => tool.name === name)?.path);
  const names: string[] = [];
  if (!present("uv")) names.push("uv");
  names.push("vostrel");
  if (report && !present("tmux") && report.homebrew !== null) names.push("tmux (with Homebrew)");
  return names.join(", ");
}

export function EngineSetupScreen({ setup, reason, onReady }: { setup: SetupBridge; reason: string; onReady: () => void }) {
  const [report, setReport] = useState<SetupReport | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  const [lines, setLines] = useState<string[]>([]);
  const [attempts, setAttempts] = useState(0);
  const attempt = useRef(0);
  const attachment = useRef<{ close: () => void } | null>(null);
  const mounted = useRef(true);

  const detect = useCallback(() => {
    setup.detect().then(
      (answer) => mounted.current && setReport(answer),
      () => mounted.current && setReport(null),
    );
  }, [setup]);

  useEffect(() => {
    mounted.current = true;
    detect();
    return () => {
      mounted.current = false;
      attachment.current?.close();
    };
  }, [detect]);

  const startEngine = useCallback(() => {
    setPhase({ kind: "starting" });
    waitForEngine(setup.connect).then(
      () => {
        if (mounted.current) onReady();
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        detect();
        setPhase({ kind: "start-failed", message: plainError(messageOf(failure)) });
      },
    );
  }, [setup, onReady, detect]);

  // Follows the current install run for one attempt; handlers of an older attempt do nothing.
  const follow = useCallback(
    (mine: number, adopt: boolean) => {
      const current = () => mounted.current && attempt.current === mine;
      let buffer = "";
      let exited = false;
      let seen = !adopt;
      const adopted = () => {
        if (seen) return;
        seen = true;
        setAttempts((n) => Math.max(n, 1));
        setPhase({ kind: "installing" });
      };
      attachment.current = setup.attach({
        onData: (bytes) => {
          if (!current()) return;
          adopted();
          buffer = (buffer + terminalText(bytes)).slice(-OUTPUT_KEPT);
          setLines(lastLogLines(buffer));
        },
        onExit: (code) => {
          if (!current() || exited) return;
          adopted();
          exited = true;
          if (code === 0) startEngine();
          else setPhase({ kind: "install-failed", message: `It stopped (exit ${code}); its last lines are above.` });
        },
        onError: (text) => {
          // Finding no install to rejoin is the usual case, not a failure.
          if (current() && !adopt) setPhase({ kind: "install-failed", message: plainError(text) });
        },
      });
    },
    [setup, startEngine],
  );

  // A page loaded again while an install runs rejoins it instead of offering a second one.
  useEffect(() => {
    follow(0, true);
  }, [follow]);

  const install = useCallback(() => {
    const mine = ++attempt.current;
    setAttempts(mine);
    attachment.current?.close();
    attachment.current = null;
    setLines([]);
    setPhase({ kind: "installing" });
    setup.install().then(
      () => {
        if (mounted.current && attempt.current === mine) follow(mine, false);
      },
      (failure: unknown) => {
        if (mounted.current && attempt.current === mine) {
          setPhase({ kind: "install-failed", message: `The install didn't start: ${plainError(messageOf(failure))}` });
        }
      },
    );
  }, [setup, follow]);

  const busy = phase.kind === "installing" || phase.kind === "starting";
  const tooOld = parseEngineTooOld(reason) !== null;
  return (
    <OnboardingFrame
      step="engine"
      narrow
      kicker="Starting"
      title="Set up vostrel's engine"
      lede={`This app runs on vostrel's engine, which isn't running on this computer yet. Installing it adds ${installAdditions(report)}, takes about a minute and needs the network.`}
    >
      <p data-testid="first-run-reason" className="break-words text-sm text-ink-3">
        {tooOld ? "This vostrel engine is out of date: update the app." : <CodeText text={reason} />}
      </p>
      {attempts > 0 && (
        <JobLog
          label="Installing vostrel's engine"
          testId="engine-install"
          title={<b>vostrel's engine</b>}
          status={phase.kind === "install-failed" ? "failed" : phase.kind === "installing" ? "running" : "done"}
          lines={lines}
          failure={{ headline: "Install failed.", message: phase.kind === "install-failed" ? phase.message : "" }}
          onRetry={install}
        />
      )}
      <div className="flex flex-wrap items-center gap-3">
        {phase.kind === "starting" ? (
          <span role="status" className="flex items-center gap-2 text-sm text-ink-2">
            <Spinner />
            Starting vostrel…
          </span>
        ) : (
          attempts === 0 && (
            <button type="button" className={PRIMARY_BUTTON_CLASS} disabled={busy} onClick={install}>
              Install vostrel's engine
            </button>
          )
        )}
        {!busy && (
          <button type="button" className={QUIET_BUTTON_CLASS} onClick={startEngine}>
            {phase.kind === "start-failed" ? "Retry" : "Try starting it again"}
          </button>
        )}
      </div>
      {phase.kind === "start-failed" && (
        <p role="alert" className="rounded-md bg-sap-soft px-3 py-2 text-sm text-sap">
          The engine didn't start: {phase.message}
        </p>
      )}
    </OnboardingFrame>
  );
}
