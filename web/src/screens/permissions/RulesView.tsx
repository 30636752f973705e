import { useState } from "react";
import type { DaemonClient } from "../../core/daemonClient";
import { decisionText, ruleActionLabel, ruleLastsText, UNMATCHED_CHOICES, type PermissionRule } from "../../core/permissions";
import { BUTTON_CLASS, CARD_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, MONO_CLASS, PILL_CLASS, TAG_CLASS } from "../../ui/uiClasses";
import { RowEditRemove, type Policy, type Record_, type Run } from "./policyParts";
import { CAPABILITY_GROUPS, capabilityOf } from "./policyModel";

export const DECISION_COLOURS: Record<string, string> = { deny: "text-sap", ask: "text-branch", allow: "text-pass" };

interface Filters {
  search: string;
  capability: string;
  decision: string;
  source: string;
}
const NO_FILTERS: Filters = { search: "", capability: "", decision: "", source: "" };

export function ruleListed(rule: PermissionRule, filters: Filters): boolean {
  if (filters.capability && capabilityOf(rule) !== filters.capability) return false;
  if (filters.decision && rule.decision !== filters.decision) return false;
  if (filters.source && rule.source !== filters.source) return false;
  const q = filters.search.trim().toLocaleLowerCase();
  if (!q) return true;
  const text = [ruleActionLabel(rule), rule.kind, rule.label ?? "", rule.describe ?? "", rule.match, decisionText(rule), ruleLastsText(rule), rule.source ?? ""]
    .join(" ")
    .toLocaleLowerCase();
  return text.includes(q);
}

export function RulesView({
  client,
  policy,
  busy,
  run,
  record,
  onEdit,
  onRemove,
}: {
  client: DaemonClient;
  policy: Policy;
  busy: boolean;
  run: Run;
  record: Record_;
  onEdit: (rule: "new" | PermissionRule) => void;
  onRemove: (rule: PermissionRule) => void;
}) {
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const set = (field: keyof Filters) => (e: { target: { value: string } }) => setFilters((f) => ({ ...f, [field]: e.target.value }));
  const rules = policy.rules ?? [];
  const listed = rules.filter((r) => ruleListed(r, filters));
  const filtered = filters.search.trim() !== "" || filters.capability !== "" || filters.decision !== "" || filters.source !== "";

  const setUnmatched = (value: string) => {
    const label = UNMATCHED_CHOICES.find((c) => c.value === value)?.label ?? value;
    void run(() => client.setPermissionUnmatched(value), { text: "Unmatched actions updated." }).then((done) => done && record("Policy", "Unmatched actions changed", label),
    );
  };

  return (
    <div className={`${CARD_CLASS} flex flex-col gap-3 p-4`}>
      <div className="flex items-start justify-between gap-3">
        <div>
          <h3 className="text-sm font-semibold">Rules</h3>
          <p className="text-sm text-ink-2">
            Each rule says whether an action runs automatically, asks you, or is blocked, and how far an approval may reach. Conflicting rules are checked
            when you save.
          </p>
        </div>
        <button type="button" className={`${BUTTON_CLASS} shrink-0 whitespace-nowrap`} disabled={busy} onClick={() => onEdit("new")}>
          + Add rule
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <input
          type="search"
          aria-label="Search rules"
          placeholder="Search rules by action, target or decision"
          className={`${INPUT_CLASS} min-w-64 flex-1`}
          value={filters.search}
          onChange={set("search")}
        />
        <select aria-label="Capability" className={INPUT_CLASS} value={filters.capability} onChange={set("capability")}>
          <option value="">Any capability</option>
          {CAPABILITY_GROUPS.map((g) => (
            <option key={g.id} value={g.id}>
              {g.name}
            </option>
          ))}
          <option value="other">Other</option>
        </select>
        <select aria-label="Decision filter" className={INPUT_CLASS} value={filters.decision} onChange={set("decision")}>
          <option value="">Any decision</option>
          <option value="allow">Allow</option>
          <option value="ask">Ask</option>
          <option value="deny">Deny</option>
        </select>
        <select aria-label="Source" className={INPUT_CLASS} value={filters.source} onChange={set("source")}>
          <option value="">Any source</option>
          <option value="preset">Preset</option>
          <option value="user">You</option>
          <option value="learned">Learned</option>
        </select>
        <button type="button" className={GHOST_BUTTON_CLASS} disabled={!filtered} onClick={() => setFilters(NO_FILTERS)}>
          Clear
        </button>
      </div>
      <p aria-live="polite" className="text-xs text-ink-3">
        {filtered ? `${listed.length} of ${rules.length} rules` : `${rules.length} rules`}
      </p>
      {listed.length === 0 ? (
        <p className="text-sm text-ink-3">
          {rules.length > 0 ? "No matching rules. Clear the search or try another action or target." : "No rules: every request follows the unmatched setting below."}
        </p>
      ) : (
        <table data-testid="rules" className="w-full table-fixed text-sm">
          <thead>
            <tr className="text-left text-xs text-ink-3">
              <th className="py-1 font-medium">Action</th>
              <th className="w-52 py-1 font-medium">Policy</th>
              <th className="w-20 py-1">
                <span className="sr-only">Buttons</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {listed.map((rule) => (
              <tr key={rule.id} data-rule={rule.id} className={`border-t border-line align-top ${rule.expired ? "opacity-55" : ""}`}>
                <td className="py-2 pr-3 break-words">
                  <span className="font-medium">{ruleActionLabel(rule)}</span>
                  {rule.source && rule.source !== "user" && <span className={`${TAG_CLASS} ml-2 whitespace-nowrap bg-surface-2 text-ink-3`}>{rule.source}</span>}
                  {/* A long pattern is cut at the column's edge; the whole of it is the title. */}
                  <div className={`${MONO_CLASS} truncate text-ink-2`} title={rule.label || rule.describe}>
                    {rule.label || rule.describe}
                  </div>
                </td>
                <td className="py-2 pr-3 break-words">
                  <span className={`${PILL_CLASS} whitespace-nowrap ${DECISION_COLOURS[rule.decision] ?? ""}`}>{decisionText(rule)}</span>
                  <div className="text-xs text-ink-2">{ruleLastsText(rule)}</div>
                  {(rule.exclusions?.length ?? 0) > 0 && (
                    <div className="text-xs text-ink-3">Except: {rule.exclusions!.map((x) => x.describe ?? x.match).join("; ")}</div>
                  )}
                </td>
                <td className="py-2 text-right whitespace-nowrap">
                  <RowEditRemove
                    editLabel={`Edit ${ruleActionLabel(rule)} rule`}
                    editTitle="Edit rule"
                    removeLabel={`Remove ${ruleActionLabel(rule)} rule`}
                    removeTitle="Remove rule"
                    busy={busy}
                    onEdit={() => onEdit(rule)}
                    onRemove={() => onRemove(rule)}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="flex flex-wrap items-center gap-3 border-t border-line pt-3">
        <div className="flex-1">
          <label htmlFor="permission-unmatched" className="text-sm font-medium">
            Unmatched actions
          </label>
          <p className="text-xs text-ink-2">How to handle a request no rule covers.</p>
        </div>
        <select id="permission-unmatched" className={INPUT_CLASS} disabled={busy} value={policy.unmatched ?? "ask"} onChange={(e) => setUnmatched(e.target.value)}>
          {UNMATCHED_CHOICES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}
