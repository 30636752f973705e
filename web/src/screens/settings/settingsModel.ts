// The configuration keys Settings edits, and the pure rules for drafts over the engine's values.

export type FieldKind = "list" | "number" | "boolean" | "choice";
export type ConfigValues = Record<string, unknown>;

export interface ConfigField {
  key: string;
  label: string;
  kind: FieldKind;
  fallback: unknown;
  scope: "user" | "repo";
  main?: boolean;
  blurb: string;
  unit?: string;
  choices?: { value: string | null; label: string }[];
}

export const CONFIG_FIELDS: ConfigField[] = [
  { key: "checks", label: "Checks", kind: "list", fallback: [], scope: "repo",
    blurb: "Commands a branch must pass before it merges, one per line, run from the repo root." },
  { key: "max_agents", label: "Workers at once", kind: "number", fallback: 5, scope: "user", main: true,
    blurb: "How many workers a session runs at the same time. 0 means no cap." },
  { key: "autopilot", label: "Autopilot", kind: "boolean", fallback: true, scope: "user", main: true,
    blurb: "A new session's supervisor keeps driving toward the goal on its own." },
  { key: "plan_first", label: "Plan first", kind: "boolean", fallback: false, scope: "user", main: true,
    blurb: "Workers propose a plan and wait for your approval before they edit anything." },
  { key: "overlap", label: "Overlapping tasks", kind: "choice", fallback: null, scope: "user",
    blurb: "What happens to a task whose files overlap one already running.",
    choices: [
      { value: null, label: "Default: block within a session, queue behind another session's" },
      { value: "block", label: "Block it" },
      { value: "warn", label: "Warn and start it" },
      { value: "queue", label: "Queue it until the other merges" },
    ] },
  { key: "stale_after", label: "Close idle workers after", kind: "number", fallback: 30, scope: "user", unit: "minutes",
    blurb: "A worker that has reported and sits idle this long is closed. 0 keeps it open." },
  { key: "coordinator", label: "Coordinator", kind: "boolean", fallback: false, scope: "user",
    blurb: "A coordinator above this repo's sessions holds and orders queued work." },
  { key: "sidebar", label: "Sidebar", kind: "choice", fallback: "left", scope: "user",
    blurb: "Where the terminal dashboard sits beside the chat.",
    choices: [
      { value: "left", label: "Left of the chat" },
      { value: "bottom", label: "Below the chat" },
    ] },
];

export const FIELD_BY_KEY: Record<string, ConfigField> = Object.fromEntries(CONFIG_FIELDS.map((f) => [f.key, f]));

export function configValues(source: unknown): ConfigValues {
  const object = source && typeof source === "object" ? (source as Record<string, unknown>) : {};
  const values: ConfigValues = {};
  for (const field of CONFIG_FIELDS) {
    const value = object[field.key];
    values[field.key] = value === undefined || value === null ? field.fallback : value;
  }
  return values;
}

const asJson = (value: unknown) => JSON.stringify(value === undefined ? null : value);

export function changedKeys(base: ConfigValues, draft: ConfigValues): string[] {
  return CONFIG_FIELDS.map((f) => f.key).filter((key) => asJson(base[key]) !== asJson(draft[key]));
}

export function configPatch(base: ConfigValues, draft: ConfigValues): ConfigValues {
  return Object.fromEntries(changedKeys(base, draft).map((key) => [key, draft[key]]));
}

export function invalidNumbers(draft: ConfigValues): string[] {
  return CONFIG_FIELDS.filter((f) => f.kind === "number" && f.key in draft)
    .filter((f) => typeof draft[f.key] !== "number" || !Number.isFinite(draft[f.key]))
    .map((f) => f.key);
}

/** The draft over a fresh base: the keys the user had changed from the old base stay as the user left them. */
export function rebaseDraft(oldBase: ConfigValues, draft: ConfigValues, freshBase: ConfigValues): ConfigValues {
  const next = { ...freshBase };
  for (const key of changedKeys(oldBase, draft)) next[key] = draft[key];
  return next;
}

export function displayValue(field: ConfigField | undefined, value: unknown): string {
  if (typeof value === "boolean") return value ? "On" : "Off";
  if (field?.kind === "choice") {
    const choice = field.choices?.find((c) => c.value === (value ?? null));
    if (choice && value !== null && value !== undefined) return choice.label;
  }
  if (value === null || value === undefined) return "Default";
  const text = typeof value === "string" ? value : JSON.stringify(value);
  return field?.unit ? `${text} ${field.unit}` : text;
}

/** Number inputs hand over text; an emptied or unreadable field stays text so saving is blocked. */
export function numberFromInput(text: string): number | string {
  if (text.trim() === "") return "";
  const value = Number(text);
  return Number.isFinite(value) ? value : text;
}

/** A list field's lines: trimmed, empty lines dropped. */
export function listOfText(text: string): string[] {
  return text.split("\n").map((line) => line.trim()).filter((line) => line !== "");
}

export function changeCount(count: number): string {
  return count === 1 ? "1 change" : `${count} changes`;
}

/** Keys outside the edited fields, internal "_" keys left out when asked. */
export function otherKeys(source: unknown, hideInternal: boolean): [string, string][] {
  const object = source && typeof source === "object" ? (source as Record<string, unknown>) : {};
  return Object.entries(object)
    .filter(([key]) => !(key in FIELD_BY_KEY) && !(hideInternal && key.startsWith("_")))
    .map(([key, value]) => [key, typeof value === "string" ? value : JSON.stringify(value)]);
}
