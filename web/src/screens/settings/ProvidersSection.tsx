import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import { JobLog } from "../../ui/JobLog";
import { plainError } from "../../core/plainError";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, MONO_CLASS } from "../../ui/uiClasses";
import { needsSignIn, providerCopy, providerSettingsNote, type ProviderRow } from "../../setup/providers";
import { ProviderSignIn } from "../../setup/ProviderSignIn";
import { useProviders } from "../../setup/ProvidersProvider";
import { ROW_STATES, isKeyName, keyLabel, providerRowState, readKeys } from "./providersModel";
import { SettingRow, SettingsSection } from "./settingsParts";

const errorText = (reason: unknown) => plainError(reason instanceof Error ? reason.message : String(reason));

function ProviderRowView({ client, row, detectError }: { client: DaemonClient; row: ProviderRow; detectError: string | null }) {
  // Install entries live in the providers context, so an install started here is still shown after Settings
  // was left and opened again.
  const { reload, installs, install, dismiss } = useProviders();
  const entry = providerCopy(row);
  const state = providerRowState(row);
  const look = ROW_STATES[state];
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const provider = row.provider;
  const running = installs[provider];
  // Signed in only when a fresh look at the engine says so; a failed look is not a sign-in.
  const checkSignIn = useCallback(async () => {
    const rows = await reload();
    return rows?.find((fresh) => fresh.provider === provider)?.signed_in === true;
  }, [reload, provider]);

  const act = async (verb: string, action: string, work: () => Promise<unknown>) => {
    setBusy(action);
    setError(null);
    try {
      await work();
      await reload();
    } catch (reason) {
      setError(`Couldn't ${verb} ${entry.name}: ${errorText(reason)}`);
    } finally {
      setBusy(null);
    }
  };

  const installed = state === "signed_in" || state === "signed_out" || state === "unknown";
  let details;
  if (installed) {
    details = (
      <>
        Found at <span className={MONO_CLASS}>{row.path}</span>
        {row.version ? ` · ${row.version}` : ""}. {providerSettingsNote(row)}
        {!signingIn && (
          <span className="mt-1 block">
            <button type="button" className={GHOST_BUTTON_CLASS} aria-label={`Remove ${entry.name} from vostrel`} disabled={busy !== null} onClick={() => void act("remove", "remove", () => client.removeProvider(row.provider))}>
            {busy === "remove" ? "Removing…" : "Remove from vostrel"}
            </button>
          </span>
        )}
      </>
    );
  } else if (state === "off" && row.path) {
    details = <>Still installed at <span className={MONO_CLASS}>{row.path}</span>; vostrel doesn't use it. Connect brings it back.</>;
  } else {
    details = `Connect runs ${entry.maker}'s official installer${entry.installer.label ? ` (${entry.installer.label})` : ""}, as-is.`;
  }

  let controls = null;
  if (!installed && !running) {
    const connect = state === "off" && Boolean(row.path);
    const text = connect ? (busy === "connect" ? "Connecting…" : "Connect") : "Install";
    controls = (
      <button
        type="button"
        className={BUTTON_CLASS}
        aria-label={`${connect ? "Connect" : "Install"} ${entry.name}`}
        disabled={busy !== null}
        onClick={() => (connect ? void act("connect", "connect", () => client.pickProviderInstall(row.provider, row.path ?? "")) : install(provider))}
      >
        {text}
      </button>
    );
  } else if (installed && (needsSignIn(row) || signingIn)) {
    controls = <ProviderSignIn provider={row.provider} check={checkSignIn} details={false} onActive={setSigningIn} />;
  } else if (state === "signed_in" && (row.provider === "claude" || row.provider === "codex")) {
    controls = (
      <button type="button" className={BUTTON_CLASS} aria-label={`Sign out of ${entry.name}`} disabled={busy !== null} onClick={() => void act("sign out of", "signout", () => client.signOutProvider(row.provider))}>
        {busy === "signout" ? "Signing out…" : "Sign out"}
      </button>
    );
  }

  return (
    <div data-testid={`provider-${row.provider}`}>
      <SettingRow
        label={entry.name}
        wide={running !== undefined || signingIn}
        badges={
          <span className={`inline-flex items-center gap-1.5 text-xs ${state === "signed_in" ? "text-pass" : "text-ink-2"}`}>
            <span className={`h-2 w-2 rounded-full ${look.dot}`} />
            {look.label}
          </span>
        }
        help={
          <>
            {look.help}{" "}
            <button type="button" className="text-xs text-branch underline" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
              Connection details
            </button>
            {open && <span className="mt-1 block">{details}</span>}
            {error !== null && <span className="mt-1 block text-sap">{error}</span>}
          </>
        }
        controls={controls}
      />
      {running && (
        <div className="mx-4 mb-3">
          <JobLog
            label={`Installing ${entry.name}`}
            testId={`install-${provider}`}
            title={
              <>
                <b>{entry.name}</b> <span className="text-ink-3">{entry.maker}'s official installer</span>
              </>
            }
            status={running.status === "starting" ? "running" : running.status}
            lines={running.lines}
            failure={{ headline: "Install failed.", message: running.error ? plainError(running.error) : "" }}
            onRetry={() => install(provider)}
            other={{ label: "Dismiss", onClick: () => dismiss(provider) }}
          >
            {running.status === "done" &&
              (detectError !== null ? (
                <p className="text-sm">
                  {entry.name} is installed, but vostrel couldn't look for it again: {plainError(detectError)}{" "}
                  <button type="button" className={GHOST_BUTTON_CLASS} onClick={() => void reload()}>
                    Look again
                  </button>
                </p>
              ) : (
                <p className="text-sm">{entry.name} is installed. Looking for it…</p>
              ))}
          </JobLog>
        </div>
      )}
    </div>
  );
}

function KeyEntryForm({ client, name, repo, onStored, onCancel }: { client: DaemonClient; name: string; repo: string | null; onStored: () => void; onCancel: () => void }) {
  const [value, setValue] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (saving || value.trim() === "") return;
    setSaving(true);
    setError(null);
    try {
      await client.putKey(name, value, repo ?? undefined);
      setValue("");
      onStored();
    } catch (reason) {
      setError(`Could not store ${name}: ${errorText(reason)}`);
    } finally {
      setSaving(false);
    }
  };
  return (
    <form className="flex w-full flex-col gap-2" onSubmit={(e) => void save(e)}>
      <div className="flex items-center gap-2">
        <input
          ref={input}
          type="password"
          autoComplete="off"
          aria-label={`${name} value`}
          placeholder={`Paste the ${name} value`}
          className={`${INPUT_CLASS} flex-1`}
          value={value}
          onChange={(e) => setValue(e.target.value)}
        />
        <button type="submit" className={BUTTON_CLASS} disabled={saving || value.trim() === ""}>
          {saving ? "Saving…" : "Save"}
        </button>
        <button type="button" className={GHOST_BUTTON_CLASS} disabled={saving} onClick={onCancel}>
          Cancel
        </button>
      </div>
      {error !== null && <p role="alert" className={ALERT_CLASS}>{error}</p>}
    </form>
  );
}

function ApiKeys({ client, repo, keys, reloadConfig }: { client: DaemonClient; repo: string | null; keys: unknown; reloadConfig: () => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [stored, setStored] = useState<string | null>(null);
  const [newName, setNewName] = useState("");
  const entries = readKeys(keys);
  const names = entries.map((entry) => entry.name);
  if (editing !== null && !names.includes(editing)) names.push(editing);
  const edit = (name: string) => {
    setEditing(name);
    setStored(null);
  };
  return (
    <div>
      <button type="button" className="w-full px-4 py-2 text-left text-sm text-ink-2 hover:bg-surface-2" aria-expanded={open} aria-controls="api-keys" onClick={() => setOpen((was) => !was)}>
        {open ? "▾" : "▸"} API keys (optional, for advanced setups)
      </button>
      {open && (
        <div id="api-keys" className="divide-y divide-line border-t border-line">
          <p className="px-4 py-2 text-xs text-ink-3">
            Most people can use the sign-ins above. Add a key only if your setup needs one. Keys are stored in your keychain and only the last four characters are shown.
          </p>
          {names.map((name) => {
            const entry = entries.find((k) => k.name === name);
            const isEditing = editing === name;
            return (
              <SettingRow
                key={name}
                label={keyLabel(name)}
                wide={isEditing}
                help={
                  <>
                    <span className={`${MONO_CLASS} block`}>{name}</span>
                    {stored === name && <span>{name} stored.</span>}
                  </>
                }
                controls={
                  isEditing ? (
                    <KeyEntryForm
                      client={client}
                      name={name}
                      repo={repo}
                      onCancel={() => setEditing(null)}
                      onStored={() => {
                        setStored(name);
                        setEditing(null);
                        void reloadConfig();
                      }}
                    />
                  ) : (
                    <>
                      <span className="inline-flex items-center gap-1.5 text-xs text-ink-2">
                        <span className={`h-2 w-2 rounded-full ${entry?.set ? "bg-pass" : "bg-ink-3"}`} />
                        {entry?.set ? `Set ••••${entry.last4}` : "Not set"}
                      </span>
                      <button type="button" className={BUTTON_CLASS} aria-label={`${entry?.set ? "Change" : "Set"} ${name}`} onClick={() => edit(name)}>
                        {entry?.set ? "Change…" : "Set…"}
                      </button>
                    </>
                  )
                }
              />
            );
          })}
          <form
            aria-label="Add a key"
            className="flex items-center gap-2 px-4 py-3"
            onSubmit={(event) => {
              event.preventDefault();
              if (!isKeyName(newName)) return;
              edit(newName.trim());
              setNewName("");
            }}
          >
            <input
              aria-label="Key name"
              placeholder="ANOTHER_API_KEY"
              className={`${INPUT_CLASS} ${MONO_CLASS} flex-1`}
              value={newName}
              onChange={(e) => setNewName(e.target.value.toUpperCase())}
            />
            <button type="submit" className={BUTTON_CLASS} disabled={!isKeyName(newName)}>
              Add a key…
            </button>
          </form>
        </div>
      )}
    </div>
  );
}

export function ProvidersSection({ client, repo, keys, reloadConfig }: { client: DaemonClient; repo: string | null; keys: unknown; reloadConfig: () => Promise<void> }) {
  const { rows, error, reload } = useProviders();
  useEffect(() => {
    void reload();
  }, [reload]);
  return (
    <SettingsSection
      id="providers"
      title="Providers"
      blurb="Connect your AI accounts to use them in vostrel. Each provider has its own sign-in. API keys are optional for setups that need them; they're stored in your keychain."
    >
      {rows === null ? (
        <div className="flex items-center gap-2 px-4 py-3 text-sm text-ink-2">
          {error === null ? "Looking for the providers…" : `Couldn't look for the providers: ${plainError(error)}`}
          {error !== null && (
            <button type="button" className={BUTTON_CLASS} onClick={() => void reload()}>
              Try again
            </button>
          )}
        </div>
      ) : (
        <>
          {error !== null && (
            <div role="alert" className={`${ALERT_CLASS} m-3 flex items-center justify-between gap-2`}>
              Couldn't look for the providers again: {plainError(error)}
              <button type="button" className={BUTTON_CLASS} onClick={() => void reload()}>
                Try again
              </button>
            </div>
          )}
          {rows.map((row) => (
            <ProviderRowView key={row.provider} client={client} row={row} detectError={error} />
          ))}
        </>
      )}
      {keys !== undefined && <ApiKeys client={client} repo={repo} keys={keys} reloadConfig={reloadConfig} />}
    </SettingsSection>
  );
}
