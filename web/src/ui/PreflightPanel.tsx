import { Suspense, useState, type FormEvent, type ReactNode } from "react";
import { useDaemonClient } from "../core/daemonHooks";
import { normalizePreflight, type Preflight, type PreflightItem } from "../core/daemonClient";
import { providerLabel } from "../core/status";
import { ALERT_CLASS, BUTTON_CLASS, INPUT_CLASS, PASS_BUTTON_CLASS } from "./uiClasses";
import { CodeText } from "./CodeText";

const KIND_LABELS: Record<string, string> = { signin: "Sign in", key: "API key", trust: "Trust", consent: "Consent" };

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** The sign-in flow of a provider, placed by the shell (it lives with engine setup). */
export interface SignInProps {
  provider: string;
  loginContext?: Record<string, unknown>;
  check: () => Promise<boolean>;
  onDone?: (signedIn: boolean) => void;
}

let signInComponent: ((props: SignInProps) => ReactNode) | null = null;

/** The entry registers the provider sign-in flow here, so core never imports the setup pages. */
export function registerSignIn(component: (props: SignInProps) => ReactNode): void {
  signInComponent = component;
}

/** The registered sign-in flow, or null in a page that has none (tests, a plain browser). */
export function registeredSignIn(): ((props: SignInProps) => ReactNode) | null {
  return signInComponent;
}

export function openItems(preflight: Preflight): PreflightItem[] {
  return preflight.items.filter((item) => !item.done);
}

export function asksLine(name: string, open: number): string {
  return `${name} asks for ${open === 1 ? "one thing" : `${open} things`} first. Nothing here opens a terminal.`;
}

export function SettleButton({
  item,
  provider,
  onDone,
  label,
  repo,
}: {
  item: PreflightItem;
  provider: string;
  onDone: (preflight: Preflight) => void;
  label: string;
  repo?: string;
}) {
  const client = useDaemonClient();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const settle = async () => {
    if (!client) return;
    setRunning(true);
    setError(null);
    try {
      // Settling without an action answers the daemon's list as it came: read it as a preflight.
      const answer = await client.settlePreflight(provider, String(item.id ?? ""), item.action, repo);
      onDone(normalizePreflight(answer, provider) as Preflight);
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setRunning(false);
    }
  };
  return (
    <span className="inline-flex flex-wrap items-center gap-2">
      <button type="button" className={BUTTON_CLASS} disabled={running} onClick={() => void settle()}>
        {label}
      </button>
      {error && <span className="text-sm text-sap"><CodeText text={error} /></span>}
    </span>
  );
}

export function ApiKeyForm({ item, provider, onDone }: { item: PreflightItem; provider: string; onDone: () => void }) {
  const client = useDaemonClient();
  const name = item.key_name ?? "API_KEY";
  const [value, setValue] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!client || saving || value.trim() === "") return;
    setSaving(true);
    setError(null);
    try {
      await client.putKey(name, value);
      setValue("");
      onDone();
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setSaving(false);
    }
  };
  return (
    <form aria-label={`Value for ${name}`} className="flex flex-col gap-2" onSubmit={(e) => void submit(e)}>
      <div className="flex items-center gap-2">
        <input
          type="password"
          autoComplete="new-password"
          aria-label={`${name} value`}
          placeholder={`${name} for ${providerLabel(provider)}`}
          className={`${INPUT_CLASS} min-w-0 flex-1 font-mono`}
          value={value}
          onChange={(e) => setValue(e.target.value)}
        />
        <button type="submit" className={BUTTON_CLASS} disabled={saving || value.trim() === ""}>
          Save
        </button>
      </div>
      {error && (
        <div role="alert" className={ALERT_CLASS}>
          <CodeText text={error} />
        </div>
      )}
    </form>
  );
}

function ItemControl({
  item,
  preflight,
  onRefresh,
  repo,
}: {
  item: PreflightItem;
  preflight: Preflight;
  onRefresh: (preflight: Preflight) => void;
  repo?: string;
}) {
  const client = useDaemonClient();
  const provider = preflight.provider;
  const refetch = () => {
    if (client) void client.preflight(provider, repo).then(onRefresh, () => undefined);
  };
  switch (item.kind) {
    case "signin": {
      if (item.action?.name === "check") return <SettleButton item={item} provider={provider} onDone={onRefresh} label="Check again" repo={repo} />;
      const SignIn = signInComponent;
      if (!SignIn || !client) return null;
      const context = item.action?.body;
      const check = async () => {
        const fresh = await client.preflight(provider, repo, context);
        return !fresh.items.some((other) => other.id === item.id && !other.done);
      };
      const done = () => void client.preflight(provider, repo, context).then(onRefresh, () => undefined);
      // At rest the sign-in is one button, sized like the other items' buttons; once started its box spans the item.
      return (
        <div className="flex flex-col [&>button]:self-start">
          <Suspense fallback={null}>
            <SignIn provider={provider} loginContext={context} check={check} onDone={done} />
          </Suspense>
        </div>
      );
    }
    case "key":
      return <ApiKeyForm item={item} provider={provider} onDone={refetch} />;
    case "trust":
      return <SettleButton item={item} provider={provider} onDone={onRefresh} label="Trust this folder" repo={repo} />;
    case "consent":
      return <SettleButton item={item} provider={provider} onDone={onRefresh} label="Agree" repo={repo} />;
    default:
      return null;
  }
}

/** What a provider asks for before it can start, each item settled in place. */
export function PreflightPanel({
  preflight,
  onRefresh,
  onLaunch,
  launchLabel = "Start",
  repo,
}: {
  preflight: Preflight;
  onRefresh: (preflight: Preflight) => void;
  onLaunch: () => void;
  launchLabel?: string;
  repo?: string;
}) {
  const name = providerLabel(preflight.provider);
  const open = openItems(preflight);
  return (
    <section aria-label={`Before ${name} can start`} data-testid="preflight" className="flex max-w-[36rem] flex-col gap-3 border-t border-line pt-3">
      <div>
        <h3 className="text-[15px] font-semibold">{open.length === 0 ? `${name} is ready` : `Before ${name} can start`}</h3>
        <p className="text-sm text-ink-2">{open.length === 0 ? "Everything it asked for is settled." : asksLine(name, open.length)}</p>
      </div>
      <ul className="flex flex-col gap-3">
        {preflight.items.map((item, index) => (
          <li key={String(item.id ?? index)} data-testid={`preflight-${String(item.kind ?? "")}`} data-done={item.done} className="flex gap-3">
            <span
              aria-hidden="true"
              className={`mt-0.5 flex h-4 w-4 flex-none items-center justify-center rounded-full border text-[10px] ${item.done ? "border-pass text-pass" : "border-line-strong"}`}
            >
              {item.done ? "✓" : ""}
            </span>
            <div className="flex min-w-0 flex-1 flex-col gap-1.5">
              <div className="flex flex-wrap items-baseline gap-2">
                <span className="text-[11px] font-medium uppercase tracking-wider text-ink-3">{KIND_LABELS[item.kind ?? ""] ?? item.kind}</span>
                <span className={`text-sm ${item.done ? "text-ink-3 line-through" : "text-ink"}`}>{item.label}</span>
              </div>
              {!item.done && (
                <>
                  {typeof item.detail === "string" && item.detail !== "" && <p className="text-sm text-ink-2">{item.detail}</p>}
                  <ItemControl item={item} preflight={preflight} onRefresh={onRefresh} repo={repo} />
                </>
              )}
            </div>
          </li>
        ))}
      </ul>
      <div className="flex items-center gap-3">
        <button type="button" className={PASS_BUTTON_CLASS} disabled={open.length > 0} onClick={onLaunch}>
          {launchLabel}
        </button>
        {open.length > 0 && repo && <span className="font-mono text-xs text-ink-3">in {repo}</span>}
      </div>
    </section>
  );
}
