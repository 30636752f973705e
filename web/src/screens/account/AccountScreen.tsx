import { useCallback, useEffect, useRef, useState } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import { useJob } from "../../core/job";
import { PageHeader, RepoSelect, useRepoChoice } from "../../ui/pageKit";
import { plainError } from "../../core/plainError";
import type { ScreenProps } from "../../core/screenTable";
import { useSessions } from "../../core/sessions";
import { useAppState } from "../../core/storeContext";
import { ALERT_CLASS, BUTTON_CLASS, CARD_CLASS, INPUT_CLASS, MONO_CLASS, SAP_BUTTON_CLASS, SCREEN_SCROLL_CLASS, SECTION_TITLE_CLASS } from "../../ui/uiClasses";
import {
  clockTime,
  formatDollars,
  formatTokens,
  isCap,
  isSoon,
  noDataText,
  providerShortName,
  resetText,
  updatedText,
  usageLevel,
  usageState,
  whenText,
  type ProviderUsage as Usage,
  type UsageWindow,
} from "../../core/usage";
import { useUsage } from "../../core/UsageProvider";
import { providerHeading, signInAddress } from "./accountModel";
import { modelLabel } from "../../core/models";
import { useMounted } from "../../core/mounted";

const errorText = (reason: unknown) => plainError(reason instanceof Error ? reason.message : String(reason));

interface Org {
  id: string;
  name?: string;
  personal?: boolean;
  role?: string;
  current?: boolean;
}
interface Account {
  signed_in?: boolean;
  name?: string;
  org_id?: string;
  role?: string;
  orgs?: Org[];
}

export function AccountRoute({ client, openUrl, route }: ScreenProps) {
  const r = route.screen === "account" ? route : { section: undefined, ask: undefined };
  return <AccountScreen client={client} openUrl={openUrl} section={r.section} ask={r.ask} />;
}

export function AccountScreen({ client, openUrl, section, ask }: { client: DaemonClient; openUrl: (url: string) => Promise<void>; section?: string; ask?: number }) {
  const connection = useAppState((s) => s.connection);
  const bar = useAppState((s) => s.org.bar);
  const { repos } = useSessions();
  const firstRepo = repos && repos.length > 0 ? repos[0].repo_root : undefined;
  const [account, setAccount] = useState<Account | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [revision, setRevision] = useState(0);
  // The last sign-out's or switch's messages: kept here, since the card that asked is replaced on the reload.
  const [messages, setMessages] = useState<string[]>([]);
  const latest = useRef(0);
  const mounted = useMounted();

  // Numbered: after a sign-in, sign-out or switch only the newest answer may land, and none once the screen is gone.
  const load = useCallback(async () => {
    const number = ++latest.current;
    const newest = () => number === latest.current && mounted.current;
    try {
      const answer = ((await client.account(firstRepo)) ?? {}) as Account;
      if (!newest()) return;
      setAccount(answer);
      setError(null);
      setRevision((n) => n + 1);
    } catch (reason) {
      if (newest()) setError(errorText(reason));
    }
  }, [client, firstRepo, mounted]);

  const reachable = connection === "open" || connection === "idle";
  useEffect(() => {
    if (reachable) void load();
  }, [reachable, load]);

  useEffect(() => {
    if (section === "usage") document.getElementById("usage")?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [section, ask, account]);

  const barEntries = Array.isArray(bar) ? bar.map(String) : [];
  return (
    <div className={`${SCREEN_SCROLL_CLASS} flex flex-col`}>
      <div className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-s4">
        <PageHeader
          title="Account"
          lede={`Your vostrel account and what vostrel is spending.${account && !account.signed_in ? " vostrel works without an account." : ""}`}
        />
        {barEntries.length > 0 && <p className="text-sm text-ink-2">{barEntries.join(" · ")}</p>}
        {error !== null && (
          <div role="alert" className={`${ALERT_CLASS} flex items-center justify-between`}>
            Could not load the account: {error}
            <button type="button" className={BUTTON_CLASS} onClick={() => void load()}>
              Retry
            </button>
          </div>
        )}
        {account && (
          <div className="grid gap-6 lg:grid-cols-[3fr_2fr]">
            {account.signed_in ? (
              <AccountCard client={client} account={account} reload={load} messages={messages} setMessages={setMessages} />
            ) : (
              <AccountSignIn client={client} openUrl={openUrl} reload={load} messages={messages} onBegin={() => setMessages([])} />
            )}
            <SpendSection client={client} signedIn={account.signed_in === true} revision={revision} />
          </div>
        )}
        <UsageSection />
      </div>
    </div>
  );
}

function AccountMessages({ messages }: { messages: string[] }) {
  if (messages.length === 0) return null;
  return (
    <ul role="status" className="rounded-md bg-surface-2 p-2 text-sm">
      {messages.map((m, i) => (
        <li key={i}>{m}</li>
      ))}
    </ul>
  );
}

function AccountSignIn({
  client,
  openUrl,
  reload,
  messages,
  onBegin,
}: {
  client: DaemonClient;
  openUrl: (url: string) => Promise<void>;
  reload: () => Promise<void>;
  messages: string[];
  onBegin: () => void;
}) {
  const { job, start, clear } = useJob();
  const [browserError, setBrowserError] = useState<string | null>(null);
  const opened = useRef<string | null>(null);
  const mounted = useMounted();
  const address = job?.status === "running" ? signInAddress(job.progress) : null;
  const open = useCallback(
    (url: string) => {
      openUrl(url).catch((reason) => mounted.current && setBrowserError(errorText(reason)));
    },
    [openUrl, mounted],
  );
  useEffect(() => {
    if (address && opened.current !== address) {
      opened.current = address;
      open(address);
    }
  }, [address, open]);
  const begin = (device: boolean) => {
    onBegin();
    opened.current = null;
    setBrowserError(null);
    void start(device ? "Device code sign-in" : "Browser sign-in", () => client.accountLogin(device) as Promise<{ job: string }>, () => void reload());
  };
  const others = (job?.progress ?? []).filter((line) => line !== address);
  return (
    <section aria-label="Sign in" className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
      <h2 className={SECTION_TITLE_CLASS}>Not signed in</h2>
      <p className="text-sm text-ink-2">vostrel is complete without an account.</p>
      <AccountMessages messages={messages} />
      {!(job && (job.status === "starting" || job.status === "running")) && (
        <div className="flex flex-wrap gap-2">
          <button type="button" className={SAP_BUTTON_CLASS} onClick={() => begin(false)}>
            Sign in with your browser
          </button>
          <button type="button" className={BUTTON_CLASS} onClick={() => begin(true)}>
            Use a device code instead
          </button>
        </div>
      )}
      {job && (
        <div role="status" className="flex flex-col gap-1 rounded-md bg-surface-2 p-3 text-sm">
          {job.status === "starting" && <p>Starting…</p>}
          {job.status === "running" && !address && others.length === 0 && <p>Waiting for the daemon…</p>}
          {address && (
            <>
              <p>Finish signing in in your browser; this page follows along.</p>
              <p className={`${MONO_CLASS} break-all`}>{address}</p>
              <button type="button" className={`${BUTTON_CLASS} self-start`} onClick={() => open(address)}>
                Open again
              </button>
              {browserError !== null && <p className="text-sap">The browser didn't open ({browserError}): open the address above yourself.</p>}
            </>
          )}
          {others.map((line, i) => (
            <p key={i} className={/^Open /.test(line) || /code/i.test(line) ? "font-semibold" : "text-ink-2"}>
              {line}
            </p>
          ))}
          {job.status === "failed" && (
            <p className="text-sap">
              Sign-in failed: {plainError(job.error ?? "")}{" "}
              <button type="button" className={BUTTON_CLASS} onClick={clear}>
                Dismiss
              </button>
            </p>
          )}
        </div>
      )}
    </section>
  );
}

function orgOption(org: Org): string {
  let text = org.name || org.id;
  if (org.personal) text += " · personal";
  if (org.role) text += ` · ${org.role}`;
  if (org.current) text += " (current)";
  return text;
}

function AccountCard({
  client,
  account,
  reload,
  messages,
  setMessages,
}: {
  client: DaemonClient;
  account: Account;
  reload: () => Promise<void>;
  messages: string[];
  setMessages: (messages: string[]) => void;
}) {
  const orgs = account.orgs ?? [];
  const currentId = orgs.find((o) => o.current)?.id ?? account.org_id ?? "";
  const orgName = orgs.find((o) => o.id === account.org_id)?.name;
  const [value, setValue] = useState(currentId);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const mounted = useMounted();
  useEffect(() => setValue(currentId), [currentId]);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setFailure(null);
    try {
      const answer = (await work()) as { messages?: unknown } | undefined;
      if (!mounted.current) return;
      setMessages(Array.isArray(answer?.messages) ? answer.messages.map((m) => plainError(String(m))) : []);
      await reload();
    } catch (reason) {
      if (mounted.current) setFailure(errorText(reason));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  return (
    <section aria-label="Account" className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
      <div className="flex items-center justify-between">
        <h2 className={SECTION_TITLE_CLASS}>{account.name || "Signed in"}</h2>
        <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void run(() => client.accountLogout())}>
          Sign out
        </button>
      </div>
      {account.org_id && (
        <p className="text-sm text-ink-2">
          org {orgName ? orgName : <span className={MONO_CLASS}>{account.org_id}</span>}
          {account.role ? ` (${account.role})` : ""}
        </p>
      )}
      <form
        aria-label="Switch org"
        className="flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          const org = value.trim();
          if (!busy && org !== "" && org !== currentId) void run(() => client.switchOrg(org));
        }}
      >
        <span className="text-sm">Work under another org</span>
        <div className="flex items-center gap-2">
          {orgs.length > 0 ? (
            <select aria-label="Org" className={INPUT_CLASS} value={value} disabled={busy} onChange={(e) => setValue(e.target.value)}>
              {orgs.map((org) => (
                <option key={org.id} value={org.id}>
                  {orgOption(org)}
                </option>
              ))}
            </select>
          ) : (
            <input aria-label="Org id" placeholder="org id" className={`${INPUT_CLASS} ${MONO_CLASS}`} value={value} disabled={busy} onChange={(e) => setValue(e.target.value)} />
          )}
          <button type="submit" className={BUTTON_CLASS} disabled={busy || value.trim() === "" || value.trim() === currentId}>
            Switch org
          </button>
        </div>
        <p className="text-xs text-ink-3">
          Your org's policies follow the org you work under.{orgs.length === 0 && " The engine couldn't list your orgs: give the id."}
        </p>
      </form>
      <AccountMessages messages={messages} />
      {failure !== null && <p role="alert" className={ALERT_CLASS}>{failure}</p>}
    </section>
  );
}

interface Cost {
  days?: number;
  total?: { dollars?: number; tokens?: number; free?: number; unknown?: number };
  by_model?: Record<string, { dollars?: number; tokens?: number }>;
}

function SpendSection({ client, signedIn, revision }: { client: DaemonClient; signedIn: boolean; revision: number }) {
  const { repo, setRepo, repos } = useRepoChoice();
  const [days, setDays] = useState(30);
  const [report, setReport] = useState<Cost | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    // Only the newest report lands, and none once the section is gone.
    let newest = true;
    setReport(null);
    setError(null);
    client.cost(repo ?? undefined, days).then(
      (answer) => newest && setReport((answer ?? {}) as Cost),
      (reason) => newest && setError(errorText(reason)),
    );
    return () => {
      newest = false;
    };
  }, [client, repo, days, signedIn, revision]);
  const total = report?.total ?? {};
  const models = Object.entries(report?.by_model ?? {}).sort((a, b) => (b[1].dollars ?? 0) - (a[1].dollars ?? 0));
  return (
    <section aria-label="Spend" className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
      <div className="flex items-center justify-between gap-2">
        <h2 className={SECTION_TITLE_CLASS}>Spend</h2>
        <RepoSelect repo={repo} setRepo={setRepo} repos={repos} />
      </div>
      <p className="text-xs text-ink-3">At list prices; a subscription or discount makes the real bill lower.</p>
      {error !== null && <p role="alert" className={ALERT_CLASS}>Could not load the cost report: {error}</p>}
      {report === null && error === null && <p className="text-sm text-ink-3">Loading…</p>}
      {report && (
        <>
          <div role="group" aria-label="Days" className="flex gap-1">
            {[7, 30, 90].map((d) => (
              <button key={d} type="button" aria-pressed={d === days} className={`${BUTTON_CLASS} aria-pressed:border-branch aria-pressed:bg-branch-soft`} onClick={() => setDays(d)}>
                {d} days
              </button>
            ))}
          </div>
          <p>
            <span className="text-2xl font-semibold">{formatDollars(total.dollars ?? 0)}</span>{" "}
            <span className="text-sm text-ink-2">
              {formatTokens(total.tokens ?? 0)} tokens in {report.days ?? days} days
              {(total.free ?? 0) > 0 && `, ${formatTokens(total.free ?? 0)} on free models`}
              {(total.unknown ?? 0) > 0 && `, ${formatTokens(total.unknown ?? 0)} at an unknown price`}
            </span>
          </p>
          {models.length === 0 ? (
            <p className="text-sm text-ink-3">Nothing recorded in this window.</p>
          ) : (
            <table className="text-sm">
              <thead>
                <tr className="text-left text-xs text-ink-3">
                  <th className="font-medium">model</th>
                  <th className="font-medium">tokens</th>
                  <th className="font-medium">cost</th>
                </tr>
              </thead>
              <tbody>
                {models.map(([model, entry]) => (
                  <tr key={model}>
                    <td title={model}>{modelLabel(model)}</td>
                    <td>{formatTokens(entry.tokens ?? 0)}</td>
                    <td>{formatDollars(entry.dollars ?? 0)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
    </section>
  );
}

const ACCENTS: Record<string, string> = { warn: "bg-sap", stop: "bg-fail", limit: "bg-fail", soon: "bg-pass" };
const SWATCHES: Record<string, string> = { claude: "bg-sap", codex: "bg-ink-2", antigravity: "bg-branch", native: "bg-pass" };
const LEVEL_TEXT = { ok: "text-ink", warn: "text-sap", stop: "text-fail" };
const LEVEL_FILL = { ok: "bg-ink-3", warn: "bg-sap", stop: "bg-fail" };

function UsageMeter({ window, now }: { window: UsageWindow; now: number }) {
  const percent = Math.round(window.used);
  const level = usageLevel(window.used);
  const soon = isSoon(window.resets_at, now);
  const title = `${window.name} window`;
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between text-sm">
        <span>{title}</span>
        <span className={`${MONO_CLASS} ${LEVEL_TEXT[level]}`}>{percent}% used</span>
      </div>
      <div role="meter" aria-label={title} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} className="h-1.5 rounded-full bg-surface-2">
        <div className={`h-full rounded-full ${LEVEL_FILL[level]}`} style={{ width: `${Math.min(100, Math.max(0, window.used))}%` }} />
      </div>
      <span className={`text-xs ${soon ? "font-medium text-pass" : "text-ink-3"}`}>{resetText(window, now)}</span>
    </div>
  );
}

function ProviderUsageCard({ entry, now }: { entry: Usage; now: number }) {
  const short = providerShortName(entry.provider);
  const heading = providerHeading(entry.provider);
  const state = usageState(entry, now);
  const rolling = (entry.windows ?? []).filter((w) => !isCap(w));
  const caps = (entry.windows ?? []).filter(isCap);
  const worst = rolling.reduce((most, w) => Math.max(most, w.used), 0);
  const claude = entry.provider === "claude";
  return (
    <section aria-label={short} className={`${CARD_CLASS} relative flex flex-col gap-3 overflow-hidden p-4 pl-5`}>
      {ACCENTS[state] && <span className={`absolute inset-y-0 left-0 w-1 ${ACCENTS[state]}`} />}
      <header className="flex items-center gap-2">
        <span className={`h-2.5 w-2.5 rounded-sm ${SWATCHES[entry.provider] ?? "bg-ink-3"}`} />
        <b>{heading.name}</b>
        {heading.detail !== null && <span className="text-xs text-ink-3">{heading.detail}</span>}
        {entry.known && entry.updated_at !== null && <span className="ml-auto text-xs text-ink-3">updated {updatedText(entry.updated_at, now)}</span>}
      </header>
      {!entry.known ? (
        <p className="text-sm text-ink-3">{noDataText(entry.provider)}</p>
      ) : entry.limited ? (
        <>
          <p className="text-sm">
            <span className="text-fail">Limit reached</span>
            {entry.limited_until !== null &&
              ` · available again ${whenText(entry.limited_until, now)}${isSoon(entry.limited_until, now) ? ` (${clockTime(entry.limited_until)})` : ""}`}
          </p>
          <p className="text-xs text-ink-2">Workers on {short} wait for it; autopilot routes new work to the other providers until then.</p>
        </>
      ) : (
        <>
          {rolling.map((w) => (
            <UsageMeter key={w.name} window={w} now={now} />
          ))}
          {caps.length > 0 && (
            <p className="text-xs text-ink-2">
              {caps.map((c) => `${c.name} cap · ${Math.round(c.used)}% used${c.resets_at !== null ? ` · resets ${whenText(c.resets_at, now)}` : ""}`).join("  ")}
            </p>
          )}
          {worst >= 90 ? (
            <p className="text-xs text-fail">
              Past 90%: autopilot has stopped starting new {short} work{claude && " and paused the Claude workers that were running; they resume when the window resets"}.
            </p>
          ) : worst >= 80 ? (
            <p className="text-xs text-sap">
              Past 80%. Autopilot stops starting new {short} work at 90%{claude && " and pauses running Claude workers until the window resets"}.
            </p>
          ) : null}
        </>
      )}
    </section>
  );
}

function UsageSection() {
  const { usage, error, reload } = useUsage();
  // The app-wide poll can be a minute old; opening the screen asks at once.
  useEffect(() => void reload(), [reload]);
  const now = Date.now() / 1000;
  return (
    <section id="usage" aria-label="Usage" className="flex scroll-mt-4 flex-col gap-3">
      <h2 className={SECTION_TITLE_CLASS}>Usage</h2>
      <p className="text-xs text-ink-3">
        How much of each provider's subscription allowance is used and when it resets, as the provider's own CLI reports it: Claude Code's status line and <code>/usage</code>, Codex's session log, Antigravity's limit errors. vostrel never touches a sign-in or calls a provider for this.
      </p>
      {usage ? (
        <div className="grid gap-3 md:grid-cols-2">
          {usage.providers.map((entry) => (
            <ProviderUsageCard key={entry.provider} entry={entry} now={now} />
          ))}
        </div>
      ) : error !== null ? (
        <p role="alert" className={ALERT_CLASS}>Could not load the usage: {plainError(error)}</p>
      ) : (
        <p className="text-sm text-ink-3">Loading…</p>
      )}
    </section>
  );
}
