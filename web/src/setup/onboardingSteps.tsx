import { useEffect, useRef, useState, type ReactNode } from "react";
import type { DaemonClient } from "../core/daemonClient";
import { plainError } from "../core/plainError";
import { BUTTON_CLASS } from "../ui/uiClasses";
import { LINK_BUTTON_CLASS, OnboardingFrame, PRIMARY_BUTTON_CLASS, QUIET_BUTTON_CLASS, SMALL_NOTE_CLASS, Spinner } from "./frame";
import { useJob } from "../core/job";
import { JobLog } from "../ui/JobLog";
import { isSignedIn, joinNames, providerCopy, type InstallEntry, type ProviderRow } from "./providers";
import { SignInChoices, SignInCodeForm } from "./signInControls";
import { useProviderSignIn } from "./useProviderSignIn";

export const PROVIDER_MARK_CLASSES: Record<string, string> = {
  claude: "bg-sap text-on-sap",
  codex: "bg-ink text-canvas",
  opencode: "bg-ink-3 text-canvas",
  antigravity: "bg-branch text-on-branch",
};

export function ProviderMark({ provider, name, small = false }: { provider: string; name: string; small?: boolean }) {
  const look = PROVIDER_MARK_CLASSES[provider] ?? PROVIDER_MARK_CLASSES.antigravity;
  return (
    <span
      aria-hidden="true"
      className={`inline-flex shrink-0 items-center justify-center rounded-md ${look} ${small ? "h-4 w-4" : "h-7 w-7 text-[12px] font-semibold"}`}
    >
      {small ? "" : name.slice(0, 1)}
    </span>
  );
}

export function CheckMark({ on = true }: { on?: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={`inline-flex h-4 w-4 shrink-0 items-center justify-center rounded-full text-[9px] font-bold ${
        on ? "bg-pass text-canvas" : "border border-line-strong text-transparent"
      }`}
    >
      ✓
    </span>
  );
}

export function RetryOrSkip({ onRetry, onSkip }: { onRetry: () => void; onSkip: () => void }) {
  return (
    <span className="flex items-center gap-2">
      <button type="button" data-testid="onb-signin-retry" className={BUTTON_CLASS} onClick={onRetry}>
        Try again
      </button>
      <button type="button" data-testid="onb-signin-skip" className={QUIET_BUTTON_CLASS} onClick={onSkip}>
        Skip for now
      </button>
    </span>
  );
}

function Alert({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div role="alert" data-testid={testId} className="flex flex-wrap items-center gap-3 rounded-md bg-sap-soft px-3 py-2 text-sm text-sap">
      {children}
    </div>
  );
}

const HTTP_LINK = /^https?:\/\//;

export function AccountSignInStep({
  client,
  openUrl,
  onSignedIn,
  onSkip,
}: {
  client: DaemonClient;
  openUrl: (url: string) => Promise<void>;
  onSignedIn: () => void;
  onSkip: () => void;
}) {
  const { job, busy, start, clear } = useJob();
  const opened = useRef<string | null>(null);
  const address = job?.status === "running" ? (job.progress.find((line) => HTTP_LINK.test(line)) ?? null) : null;

  useEffect(() => {
    if (address && opened.current !== address) {
      opened.current = address;
      void openUrl(address).catch(() => undefined);
    }
  }, [address, openUrl]);

  const attempt = (restart: boolean) => {
    opened.current = null;
    start("Sign in to vostrel", () => client.accountLogin(false, restart), onSignedIn);
  };
  const skip = () => {
    clear();
    onSkip();
  };
  const failed = job?.status === "failed";
  return (
    <OnboardingFrame
      step="signin"
      narrow
      kicker="Step 1 of 3"
      title="Sign in to vostrel"
      lede="Your account keeps your sessions, repos and usage together on every computer you use."
    >
      <div className="flex flex-wrap items-center gap-3">
        {busy ? (
          <>
            <span className="flex items-center gap-2 text-sm text-ink-2">
              <Spinner />
              Waiting for the browser…
            </span>
            {address && (
              <button type="button" className={LINK_BUTTON_CLASS} onClick={() => void openUrl(address).catch(() => undefined)}>
                Open the tab again
              </button>
            )}
            <RetryOrSkip onRetry={() => attempt(true)} onSkip={skip} />
          </>
        ) : failed ? (
          <RetryOrSkip onRetry={() => attempt(true)} onSkip={skip} />
        ) : (
          <button type="button" className={PRIMARY_BUTTON_CLASS} onClick={() => attempt(false)}>
            Sign in with your browser
          </button>
        )}
      </div>
      {failed && <Alert>The sign-in didn't finish: {plainError(job?.error ?? "")}</Alert>}
      <p className={SMALL_NOTE_CLASS}>
        {busy
          ? "A tab opened in your browser. Finish there; this screen moves on by itself."
          : "A tab opens in your browser. Come back here when it's done; nothing to type here."}
        {(busy || failed) && " You can also sign in later, from Account."}
      </p>
    </OnboardingFrame>
  );
}

export function ProviderCard({
  row,
  picked,
  installed,
  onPick,
  onUndo,
}: {
  row: ProviderRow;
  picked: boolean;
  installed: boolean;
  onPick: () => void;
  onUndo: () => void;
}) {
  const copy = providerCopy(row);
  const found = row.state === "installed" && Boolean(row.path);
  return (
    <section
      aria-label={copy.name}
      data-testid={`onb-card-${row.provider}`}
      data-picked={picked}
      data-found={found}
      className={`flex flex-col gap-2 rounded-lg border p-4 ${
        picked ? "border-branch bg-surface-2" : found ? "border-pass bg-surface" : "border-line-strong bg-surface"
      }`}
    >
      <div className="flex items-center gap-3">
        <ProviderMark provider={row.provider} name={copy.name} />
        <div className="flex min-w-0 flex-col">
          <b className="text-[15px]">{copy.name}</b>
          <span className="text-xs text-ink-3">by {copy.maker}</span>
        </div>
      </div>
      {copy.blurb && <p className="text-[13px] leading-relaxed text-ink-2">{copy.blurb}</p>}
      {copy.license.label && <p className="text-[11px] text-ink-3">{copy.license.label}</p>}
      <div className="mt-auto pt-1 text-xs">
        {found ? (
          <p data-testid={`onb-found-${row.provider}`} className="flex items-center gap-2 text-ink-2">
            <CheckMark />
            <span className="min-w-0">
              {installed ? (
                `Installed by ${copy.maker}'s installer`
              ) : (
                <>
                  Found at <span className="break-all font-mono">{row.path}</span>
                </>
              )}
              {row.version && ` · ${row.version}`}
            </span>
          </p>
        ) : picked ? (
          <p data-testid={`onb-chosen-${row.provider}`} className="flex items-center gap-2 text-ink-2">
            <CheckMark />
            Runs {copy.maker}'s installer
            <button type="button" className={`${LINK_BUTTON_CLASS} ml-auto`} onClick={onUndo}>
              Undo
            </button>
          </p>
        ) : (
          <button type="button" className={BUTTON_CLASS} onClick={onPick}>
            Connect
          </button>
        )}
      </div>
    </section>
  );
}

export function InstallRow({ row, ok, note }: { row: ProviderRow; ok: boolean; note: ReactNode }) {
  const copy = providerCopy(row);
  return (
    <div
      data-testid={`onb-install-${row.provider}`}
      data-state={ok ? "done" : "waiting"}
      className={`flex items-center gap-3 rounded-lg border bg-surface px-4 py-3 ${ok ? "border-pass" : "border-line-strong"}`}
    >
      <CheckMark on={ok} />
      <ProviderMark provider={row.provider} name={copy.name} small />
      <b className="text-sm">{copy.name}</b>
      {row.version && <span className="font-mono text-[13px] text-ink-2">{row.version}</span>}
      <span className="ml-auto text-right text-xs text-ink-3">{note}</span>
    </div>
  );
}

export function ProviderInstallLog({
  row,
  install,
  openUrl,
  onRetry,
  onSkip,
}: {
  row: ProviderRow;
  install: InstallEntry;
  openUrl: (url: string) => Promise<void>;
  onRetry: () => void;
  onSkip: () => void;
}) {
  const copy = providerCopy(row);
  const open = (url: string) => void openUrl(url).catch(() => undefined);
  return (
    <JobLog
      label={`Installing ${copy.name}`}
      testId={`onb-install-${row.provider}`}
      title={
        <>
          <ProviderMark provider={row.provider} name={copy.name} small />
          <b>{copy.name}</b>
          <span className="text-xs text-ink-3">{copy.maker}'s installer</span>
        </>
      }
      status={install.status === "starting" ? "running" : install.status}
      lines={install.lines}
      failure={{ headline: "Install failed.", message: plainError(install.error ?? "") }}
      onRetry={onRetry}
      other={{ label: "Skip for now", onClick: onSkip }}
    >
      <dl className="grid grid-cols-[96px_1fr] gap-x-2 gap-y-1 text-xs text-ink-2">
        {copy.installer.label && (
          <>
            <dt className="text-ink-3">From</dt>
            <dd>
              <button type="button" className={LINK_BUTTON_CLASS} onClick={() => open(copy.installer.url)}>
                {copy.installer.label}
              </button>
              {` · ${copy.maker}'s official installer, run as-is`}
            </dd>
          </>
        )}
        <dt className="text-ink-3">Into</dt>
        <dd>{`Where ${copy.maker}'s installer always puts it; ${copy.name} keeps itself up to date`}</dd>
        {copy.license.label && (
          <>
            <dt className="text-ink-3">License</dt>
            <dd>
              <button type="button" className={LINK_BUTTON_CLASS} onClick={() => open(copy.license.url)}>
                {copy.license.label}
              </button>
              {` · installing accepts these with ${copy.maker}; vostrel isn't a party to them`}
            </dd>
          </>
        )}
      </dl>
    </JobLog>
  );
}

export function ProviderSignInStep({
  row,
  index,
  of,
  rest,
  already,
  check,
  openUrl,
  onLater,
  problem,
}: {
  row: ProviderRow;
  index: number;
  of: number;
  rest: string[];
  already: string[];
  check: () => Promise<boolean>;
  openUrl: (url: string) => Promise<void>;
  onLater: () => void;
  problem?: ReactNode;
}) {
  const copy = providerCopy(row);
  const { phase, link, start, answer } = useProviderSignIn({ provider: row.provider, check, details: false });
  // A retry starts with an empty code field.
  const [retries, setRetries] = useState(0);
  // A link read from the pane may still be arriving in pieces: it opens only when the user asks.
  const open = (url: string) => void openUrl(url).catch(() => undefined);

  const waitingLike = phase.kind === "starting" || phase.kind === "waiting" || phase.kind === "checking" || phase.kind === "done";
  const settledOrIdle = phase.kind === "idle" || phase.kind === "done";
  return (
    <OnboardingFrame
      step="provider-signin"
      narrow
      kicker={`Step 3 of 3${of > 1 ? ` · ${index + 1} of ${of}` : ""}`}
      title={`Sign in to ${copy.signin}`}
      lede={`${copy.name}${row.version ? ` ${row.version}` : ""} is ready. It signs you in itself, with ${copy.maker}, in your browser, using ${copy.account}.`}
    >
      <div data-testid="onb-provider-signin" data-phase={phase.kind} className="flex flex-col gap-3">
        {waitingLike && (
          <span className="flex items-center gap-3 text-sm text-ink-2">
            <Spinner />
            Waiting for the browser…
            {link && (
              <button type="button" className={LINK_BUTTON_CLASS} onClick={() => open(link)}>
                Open the tab again
              </button>
            )}
          </span>
        )}
        {phase.kind === "choose" && (
          <>
            <p className="text-sm">{phase.question}</p>
            <SignInChoices choices={phase.choices} onAnswer={(n) => void answer(phase.terminal, n)} />
          </>
        )}
        {phase.kind === "code" && (
          <>
            {/* Nothing opens by itself: a code asked for with the link beside it needs a way to the link. */}
            {link && (
              <button type="button" className={`${LINK_BUTTON_CLASS} self-start`} onClick={() => open(link)}>
                Open browser ↗
              </button>
            )}
            <SignInCodeForm key={retries} placeholder={phase.prompt} onAnswer={(text) => answer(phase.terminal, text)} />
          </>
        )}
        {phase.kind === "idle" && (
          <span className="flex items-center gap-2">
            <button type="button" className={PRIMARY_BUTTON_CLASS} onClick={() => start(false)}>
              Sign in with your browser
            </button>
            <button type="button" className={QUIET_BUTTON_CLASS} onClick={onLater}>
              Do this later
            </button>
          </span>
        )}
      </div>
      {!settledOrIdle && (
        <RetryOrSkip
          onRetry={() => {
            setRetries((n) => n + 1);
            start(true);
          }}
          onSkip={onLater}
        />
      )}
      {problem ?? (phase.kind === "failed" && <Alert>{plainError(phase.message)}</Alert>)}
      <p className={SMALL_NOTE_CLASS}>
        {`vostrel never sees the credentials; ${copy.name} keeps them where it always does.`}
        {!settledOrIdle && " You can also sign in later, from Settings › Providers."}
        {rest.length > 0 && ` ${joinNames(rest)} ${rest.length === 1 ? "comes" : "come"} next.`}
        {already.length > 0 && ` ${joinNames(already)} ${already.length === 1 ? "is" : "are"} signed in already.`}
      </p>
    </OnboardingFrame>
  );
}

const COUNT_WORDS = ["", "one", "two", "three"];

export function ReadyStep({
  rows,
  installed,
  onSignIn,
  onNext,
}: {
  rows: ProviderRow[];
  installed: string[];
  onSignIn: (provider: string) => void;
  onNext: () => void;
}) {
  const shown = rows.filter((row) => row.state === "installed" && Boolean(row.path));
  const missing = rows.length - shown.length;
  const word = COUNT_WORDS[missing] ?? String(missing);
  return (
    <OnboardingFrame step="ready" narrow kicker="Ready" title="You're ready">
      <div data-testid="onb-ready" className="flex flex-col divide-y divide-line rounded-lg border border-pass bg-surface">
        {shown.map((row) => {
          const copy = providerCopy(row);
          const signed = isSignedIn(row);
          return (
            <div key={row.provider} data-testid={`onb-ready-${row.provider}`} className="flex items-center gap-3 px-4 py-3 text-sm">
              <CheckMark on={signed} />
              <ProviderMark provider={row.provider} name={copy.name} small />
              <b>{copy.name}</b>
              {row.version && <span className="font-mono text-[13px] text-ink-2">{row.version}</span>}
              <span className="ml-auto text-right text-xs text-ink-3">
                {signed ? (
                  `signed in · ${installed.includes(row.provider) ? `installed by ${copy.maker}'s installer` : "your own copy"}, it keeps itself updated`
                ) : (
                  <>
                    {row.signed_in === null || row.signed_in === undefined ? "sign-in not confirmed" : "not signed in yet"}
                    {" · "}
                    <button type="button" className={LINK_BUTTON_CLASS} onClick={() => onSignIn(row.provider)}>
                      Sign in
                    </button>
                  </>
                )}
              </span>
            </div>
          );
        })}
      </div>
      <button type="button" className={`${PRIMARY_BUTTON_CLASS} self-start`} onClick={onNext}>
        Continue
      </button>
      <p className={SMALL_NOTE_CLASS}>
        From now on your providers live in Settings › Providers: where each one is and its sign-in
        {missing > 0 && `, and the other ${word} whenever you want ${missing === 1 ? "it" : "them"}`}.
      </p>
    </OnboardingFrame>
  );
}
