import { useEffect, useRef, useState, type FormEvent } from "react";
import { DaemonError, type DaemonClient } from "../../core/daemonClient";
import { Popover } from "../../ui/Popover";
import { ALERT_CLASS, BUTTON_CLASS, CARD_CLASS, INPUT_CLASS, MONO_CLASS, NOTE_CLASS, PASS_BUTTON_CLASS, SECTION_TITLE_CLASS } from "../../ui/uiClasses";
import { effectiveRole, grantsBody, identityLine, memberChoice, savedLimits, startDraft, type ApprovalLimits, type OrgRecord, type OrgRole } from "./orgModel";

const IDENTITY_CHANGED =
  "Your account identity changed. Reopen Organization settings before editing; your current drafts have been kept here.";

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export function OrgApprovalsToggle({ client }: { client: DaemonClient }) {
  const [open, setOpen] = useState(false);
  const [created, setCreated] = useState(false);
  return (
    <div className="flex flex-col gap-3">
      <button
        type="button"
        aria-expanded={open}
        className={`${BUTTON_CLASS} self-start`}
        onClick={() => {
          setCreated(true);
          setOpen((o) => !o);
        }}
      >
        {open ? "Hide organization approvals" : "Organization approvals"}
      </button>
      {created && (
        <div hidden={!open}>
          <OrgApprovals client={client} />
        </div>
      )}
    </div>
  );
}

export interface Choice {
  id: string;
  label: string;
  detail?: string;
}

export function Chooser({
  label,
  choices,
  selected,
  onSelect,
  disabled = false,
}: {
  label: string;
  choices: readonly Choice[];
  selected: string | null;
  onSelect: (id: string) => void;
  disabled?: boolean;
}) {
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const lower = label.toLowerCase();
  const picked = choices.filter((c) => c.id === selected);
  const q = search.toLowerCase();
  const shown = choices.filter((c) => [c.label, c.detail ?? "", c.id].join(" ").toLowerCase().includes(q));

  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-ink-3">{label}</span>
      <button
        ref={toggle}
        type="button"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-disabled={disabled}
        onClick={() => !disabled && setOpen((was) => !was)}
        className={`${INPUT_CLASS} cursor-pointer text-left ${disabled ? "opacity-50" : ""}`}
      >
        {picked.length > 0 ? picked.map((c) => c.label).join(", ") : `Choose ${lower}`}
      </button>
      {open && (
        <Popover
          anchor={toggle}
          focus="field"
          role="dialog"
          aria-label={label}
          onClose={() => setOpen(false)}
          className={`${CARD_CLASS} flex w-80 flex-col gap-2 p-2 shadow-lg`}
        >
          <input aria-label={`Search ${lower}`} className={INPUT_CLASS} value={search} onChange={(e) => setSearch(e.target.value)} />
          <ul aria-label={`Available ${lower}`} className="flex max-h-60 flex-col overflow-auto">
            {shown.length === 0 && <li className="text-xs text-ink-3">No matches.</li>}
            {shown.map((c) => (
              <li key={c.id} className="flex flex-col">
                <button
                  type="button"
                  aria-pressed={c.id === selected}
                  className={`flex flex-col items-start rounded px-2 py-1 text-left text-sm hover:bg-surface-2 ${c.id === selected ? "bg-branch-soft" : ""}`}
                  onClick={() => {
                    onSelect(c.id);
                    setOpen(false);
                  }}
                >
                  {c.label}
                  {c.detail && <span className="text-xs text-ink-3">{c.detail}</span>}
                </button>
              </li>
            ))}
          </ul>
        </Popover>
      )}
    </div>
  );
}

export function CheckboxSet({
  label,
  choices,
  selected,
  onChange,
  disabled,
}: {
  label: string;
  choices: readonly string[];
  selected: readonly string[];
  onChange: (next: string[]) => void;
  disabled: boolean;
}) {
  return (
    <fieldset className="flex flex-col gap-1" disabled={disabled}>
      <legend className="text-xs text-ink-3">{label}</legend>
      <div className="flex flex-wrap gap-3">
        {choices.map((choice) => (
          <label key={choice} className="flex items-center gap-1.5 text-sm">
            <input
              type="checkbox"
              checked={selected.includes(choice)}
              onChange={(e) => onChange(e.target.checked ? [...selected, choice] : selected.filter((c) => c !== choice))}
            />
            {choice}
          </label>
        ))}
      </div>
    </fieldset>
  );
}

const roleChoice = (role: OrgRole): Choice => ({
  id: role.name,
  label: role.name,
  detail: `${role.builtin ? "Built-in" : "Custom"} · ${role.holders?.length ?? 0} members · ${
    role.permissions && role.permissions.length > 0 ? role.permissions.join(", ") : "No administrative permissions"
  }`,
});

export function OrgApprovals({ client }: { client: DaemonClient }) {
  const [record, setRecord] = useState<OrgRecord | null>(null);
  const recordRef = useRef<OrgRecord | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [member, setMember] = useState<string | null>(null);
  const [assignRole, setAssignRole] = useState("");
  const [approvalRole, setApprovalRole] = useState("");
  const [drafts, setDrafts] = useState<Record<string, ApprovalLimits>>({});
  const [stale, setStale] = useState(false);
  const [saved, setSaved] = useState(false);

  const putRecord = (next: OrgRecord) => {
    recordRef.current = next;
    setRecord(next);
  };

  const step = async (work: () => Promise<void>, reload = false) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setSaved(false);
    if (!reload) setError(null);
    try {
      await work();
    } catch (failure) {
      setError(messageOf(failure));
      if (failure instanceof DaemonError && (failure.status === 409 || failure.code === "scoped_save_unsupported")) setStale(true);
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const reload = () =>
    step(async () => {
      const next = (await client.orgPermissions()) as OrgRecord;
      const before = recordRef.current;
      if (before && JSON.stringify(before.identity) !== JSON.stringify(next.identity)) {
        setStale(true);
        throw new Error(IDENTITY_CHANGED);
      }
      putRecord(next);
      setStale(false);
      setError(null);
    }, true);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (record === null) {
    return (
      <section aria-label="Organization permissions" className="flex flex-col gap-2">
        {error === null ? (
          <p className="text-sm text-ink-3">Loading organization…</p>
        ) : (
          <>
            <p role="alert" className={ALERT_CLASS}>
              {error}
            </p>
            <button type="button" className={`${BUTTON_CLASS} self-start`} disabled={busy} onClick={() => void reload()}>
              Load organization
            </button>
          </>
        )}
      </section>
    );
  }

  const identity = record.identity ?? {};
  const roles = record.roles ?? [];
  const members = record.members ?? [];
  const chosenMember = members.find((m) => m.sub === member);
  const canEdit = record.can_edit_policy !== false;
  const draft = drafts[approvalRole] ?? startDraft(record, approvalRole);
  const own = savedLimits(record, approvalRole);
  const roleGone = approvalRole !== "" && !roles.some((r) => r.name === approvalRole);
  const saveDisabled = busy || stale || !canEdit || roleGone;
  const change = (patch: Partial<ApprovalLimits>) => {
    setDrafts((all) => ({ ...all, [approvalRole]: { ...draft, ...patch } }));
    setSaved(false);
  };

  const assign = () =>
    step(async () => {
      await client.assignOrgRole({ org_id: identity.org_id, actor_sub: identity.sub, sub: member, role: assignRole } as never);
      const next = (await client.orgPermissions()) as OrgRecord;
      const current = recordRef.current!;
      if (JSON.stringify(next.identity) !== JSON.stringify(current.identity)) {
        setStale(true);
        return;
      }
      putRecord({
        ...current,
        roles: next.roles,
        members: next.members,
        inventory_error: next.inventory_error,
        can_edit_policy: next.can_edit_policy,
        policy_readonly_reason: next.policy_readonly_reason,
      });
    });

  const savePolicy = (grants: ApprovalLimits | null) => {
    const role = approvalRole;
    if (grants) setDrafts((all) => ({ ...all, [role]: grants }));
    return step(async () => {
      const current = recordRef.current!;
      const policy = await client.saveOrgApprovalPolicy({
        org_id: identity.org_id,
        actor_sub: identity.sub,
        if_version: current.policy?.version,
        role: role === "" ? null : role,
        permission_grants: grants ? grantsBody(grants) : null,
      } as never);
      putRecord({ ...recordRef.current!, policy: policy as OrgRecord["policy"] });
      setDrafts((all) => Object.fromEntries(Object.entries(all).filter(([name]) => name !== role)));
      setSaved(true);
    });
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!saveDisabled) void savePolicy(draft);
  };

  const fields = !canEdit || busy;
  return (
    <section aria-label="Organization permissions" className="flex flex-col gap-4">
      <div className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
        <h3 className={SECTION_TITLE_CLASS}>Organization members and roles</h3>
        <p className="text-sm text-ink-2">{identityLine(record)}</p>
        {record.inventory_error ? (
          <p className="text-sm text-ink-2">
            Member and role inventory unavailable: {record.inventory_error}. Base approval limits remain available; the account checks control permission
            when you save.
          </p>
        ) : (
          <>
            <div className="grid gap-3 md:grid-cols-2">
              <Chooser
                label="Members"
                disabled={busy}
                choices={members.map(memberChoice)}
                selected={member}
                onSelect={(sub) => {
                  setMember(sub);
                  setAssignRole(effectiveRole(members.find((m) => m.sub === sub)));
                }}
              />
              <Chooser label="Assignment roles" disabled={busy} choices={roles.map(roleChoice)} selected={assignRole || null} onSelect={setAssignRole} />
            </div>
            <button
              type="button"
              className={`${BUTTON_CLASS} self-start`}
              disabled={busy || !chosenMember || assignRole === "" || assignRole === effectiveRole(chosenMember)}
              onClick={() => void assign()}
            >
              Assign role
            </button>
            <p className="text-xs text-ink-3">Assignment replaces the member’s current role. The account checks your permissions and protects the last owner.</p>
          </>
        )}
      </div>
      <form aria-label="Organization approval limits" onSubmit={submit} className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
        <h3 className={SECTION_TITLE_CLASS}>Approval limits</h3>
        <p className="text-sm text-ink-2">
          Policy version {String(record.policy?.version ?? "")}. A role override replaces the entire approval-limit block, including denied targets.
          Independent protected hard denies still apply.
        </p>
        <Chooser
          label="Approval roles"
          disabled={busy}
          choices={[{ id: "", label: "Organization default" }, ...roles.map(roleChoice)]}
          selected={approvalRole}
          onSelect={(role) => {
            setApprovalRole(role);
            setSaved(false);
          }}
        />
        {approvalRole !== "" && own === null && (
          <p className="text-sm text-ink-2">
            This role inherits limits. The draft starts from the organization default. Custom roles also inherit their built-in role’s limits when no custom
            override is set.
          </p>
        )}
        {record.policy_readonly_reason && <p className={NOTE_CLASS}>{record.policy_readonly_reason}</p>}
        <details>
          <summary className="cursor-pointer text-sm text-ink-2">Current saved limits for comparison</summary>
          <pre className={`${MONO_CLASS} mt-2 overflow-auto rounded bg-canvas-2 p-2`}>
            {own !== null ? JSON.stringify(own, null, 2) : approvalRole !== "" ? "Inherited" : "No saved approvals permitted"}
          </pre>
        </details>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" disabled={fields} checked={draft.allow} onChange={(e) => change({ allow: e.target.checked })} />
          Allow members to save approvals
        </label>
        <CheckboxSet
          label="Tool kinds"
          disabled={fields}
          choices={["read", "write", "edit", "bash", "fetch", "mcp", "other"]}
          selected={draft.kinds}
          onChange={(kinds) => change({ kinds })}
        />
        <CheckboxSet
          label="Actions members may approve"
          disabled={fields}
          choices={["git-push", "env"]}
          selected={draft.overridable}
          onChange={(overridable) => change({ overridable })}
        />
        <CheckboxSet label="Allowed scopes" disabled={fields} choices={["branch", "remote", "repo", "all"]} selected={draft.scopes} onChange={(scopes) => change({ scopes })} />
        <CheckboxSet
          label="Allowed lifetimes"
          disabled={fields}
          choices={["session", "time", "forever"]}
          selected={draft.lifetimes}
          onChange={(lifetimes) => change({ lifetimes })}
        />
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" disabled={fields} checked={draft.allow_persistent} onChange={(e) => change({ allow_persistent: e.target.checked })} />
          Allow approvals to persist across restarts
        </label>
        <div className="flex flex-wrap gap-6">
          <label className="flex flex-col gap-1 text-xs text-ink-3">
            Maximum minutes
            <input
              type="number"
              required
              min={1}
              max={1440}
              disabled={fields}
              className={`${INPUT_CLASS} w-28`}
              value={draft.max_minutes}
              onChange={(e) => change({ max_minutes: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1 text-xs text-ink-3">
            Maximum uses
            <input
              type="number"
              required
              min={1}
              max={1000}
              disabled={fields}
              className={`${INPUT_CLASS} w-28`}
              value={draft.max_uses}
              onChange={(e) => change({ max_uses: e.target.value })}
            />
          </label>
        </div>
        <label className="flex flex-col gap-1 text-xs text-ink-3">
          Denied targets
          <textarea
            rows={4}
            disabled={fields}
            className={`${INPUT_CLASS} font-mono`}
            value={draft.deny.join("\n")}
            onChange={(e) => change({ deny: e.target.value === "" ? [] : e.target.value.split("\n") })}
          />
        </label>
        <p className="text-xs text-ink-3">One target per line: tool kind, exact/prefix/glob, then the target. Example: bash prefix rm . Empty allowlists permit none.</p>
        <div className="flex flex-wrap gap-2">
          <button type="submit" className={PASS_BUTTON_CLASS} disabled={saveDisabled}>
            Save approval limits
          </button>
          {approvalRole !== "" && (
            <button type="button" className={BUTTON_CLASS} disabled={saveDisabled} onClick={() => void savePolicy(null)}>
              Use inherited limits
            </button>
          )}
          <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void reload()}>
            Reload policy and keep drafts
          </button>
        </div>
        {saved && (
          <p role="status" className="text-sm text-pass">
            Approval limits saved.
          </p>
        )}
      </form>
      {error !== null && (
        <p role="alert" className={ALERT_CLASS}>
          {error}
        </p>
      )}
      <p className="text-xs text-ink-3">
        Organization approval limits govern which approvals members can save. Publishing generic per-tool rules for organization roles is not supported by the
        account API.
      </p>
    </section>
  );
}
