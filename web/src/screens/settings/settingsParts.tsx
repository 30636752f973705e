import { useEffect, useState, type ReactNode } from "react";
import { CARD_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS, MONO_CLASS, PILL_CLASS, SECTION_TITLE_CLASS } from "../../ui/uiClasses";
import { listOfText, numberFromInput, type ConfigField } from "./settingsModel";

export function SettingsSection({
  id,
  title,
  blurb,
  actions,
  staff = false,
  children,
}: {
  id: string;
  title: string;
  blurb?: ReactNode;
  actions?: ReactNode;
  staff?: boolean;
  children?: ReactNode;
}) {
  return (
    <section id={id} aria-labelledby={`${id}-title`} className="scroll-mt-4">
      <header className="mb-2 flex flex-wrap items-end justify-between gap-3">
        <div className="min-w-0">
          <h2 id={`${id}-title`} className={`${SECTION_TITLE_CLASS} flex items-center gap-2`}>
            {title}
            {staff && <span className="rounded-sm bg-sap-soft px-1.5 text-[11px] font-semibold text-sap">STAFF</span>}
          </h2>
          {blurb !== undefined && <p className="mt-0.5 text-xs text-ink-3">{blurb}</p>}
        </div>
        {actions !== undefined && <div className="flex items-center gap-2">{actions}</div>}
      </header>
      <div className={`${CARD_CLASS} divide-y divide-line ${staff ? "border-sap/60 bg-sap-soft" : ""}`}>{children}</div>
    </section>
  );
}

export function SettingRow({
  label,
  htmlFor,
  badges,
  help,
  controls,
  wide = false,
}: {
  label: ReactNode;
  htmlFor?: string;
  badges?: ReactNode;
  help?: ReactNode;
  controls?: ReactNode;
  wide?: boolean;
}) {
  const name = htmlFor ? (
    <label htmlFor={htmlFor} className="text-sm font-medium">
      {label}
    </label>
  ) : (
    <span className="text-sm font-medium">{label}</span>
  );
  return (
    <div className={`flex gap-3 px-4 py-3 ${wide ? "flex-col" : "items-start justify-between"}`}>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          {name}
          {badges}
        </div>
        {help !== undefined && help !== null && <div className="mt-0.5 text-xs text-ink-2">{help}</div>}
      </div>
      {controls !== undefined && controls !== null && <div className={`flex shrink-0 items-center gap-2 ${wide ? "self-stretch" : ""}`}>{controls}</div>}
    </div>
  );
}

export function SettingSwitch({
  id,
  label,
  checked,
  disabled,
  onChange,
}: {
  id?: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      id={id}
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative h-5 w-9 rounded-full border border-line-strong transition-colors disabled:opacity-50 ${checked ? "bg-branch" : "bg-surface-2"}`}
    >
      <span className={`absolute top-0.5 h-3.5 w-3.5 rounded-full bg-surface shadow transition-all ${checked ? "left-[18px]" : "left-0.5 bg-ink-3"}`} />
    </button>
  );
}

export function MoreToggle({ open, label = "More", count, onToggle }: { open: boolean; label?: string; count?: number; onToggle: () => void }) {
  const text = open ? "Less" : count === undefined ? label : `${label} (${count})`;
  return (
    <button type="button" className={GHOST_BUTTON_CLASS} aria-expanded={open} onClick={onToggle}>
      {text}
      {open ? " ▴" : " ▾"}
    </button>
  );
}

export function KeyValueList({ lines, note }: { lines: [string, string][]; note?: ReactNode }) {
  return (
    <div className="px-4 py-3">
      <dl className={`grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 ${MONO_CLASS}`}>
        {lines.map(([key, value]) => (
          <div key={key} className="contents">
            <dt className="text-ink-2">{key}</dt>
            <dd className="break-all">{value}</dd>
          </div>
        ))}
      </dl>
      {note !== undefined && <p className="mt-2 text-xs text-ink-3">{note}</p>}
    </div>
  );
}

/** The list field keeps the user's own text while it still reads as the same list. */
function ListInput({ id, value, disabled, onChange }: { id: string; value: string[]; disabled?: boolean; onChange: (v: string[]) => void }) {
  const [text, setText] = useState(value.join("\n"));
  useEffect(() => {
    setText((current) => (JSON.stringify(listOfText(current)) === JSON.stringify(value) ? current : value.join("\n")));
  }, [value]);
  return (
    <textarea
      id={id}
      className={`${INPUT_CLASS} w-full resize-y font-mono`}
      placeholder="npm test"
      rows={Math.max(2, text.split("\n").length + 1)}
      value={text}
      disabled={disabled}
      onChange={(e) => {
        setText(e.target.value);
        onChange(listOfText(e.target.value));
      }}
    />
  );
}

export function SettingField({
  field,
  value,
  edited,
  disabled,
  onChange,
  note,
}: {
  field: ConfigField;
  value: unknown;
  edited: boolean;
  disabled?: boolean;
  onChange: (value: unknown) => void;
  note?: ReactNode;
}) {
  const id = `setting-${field.key}`;
  let control: ReactNode;
  if (field.kind === "list") {
    control = <ListInput id={id} value={Array.isArray(value) ? (value as string[]) : []} disabled={disabled} onChange={onChange} />;
  } else if (field.kind === "number") {
    const invalid = typeof value !== "number";
    control = (
      <span className="flex items-center gap-1.5">
        <input
          id={id}
          type="number"
          min={0}
          className={`${INPUT_CLASS} w-16 text-right ${invalid ? "border-sap text-sap" : ""}`}
          aria-invalid={invalid}
          value={typeof value === "number" ? String(value) : String(value ?? "")}
          disabled={disabled}
          onChange={(e) => onChange(numberFromInput(e.target.value))}
        />
        {field.unit && <span className="text-xs text-ink-3">{field.unit}</span>}
      </span>
    );
  } else if (field.kind === "boolean") {
    control = <SettingSwitch id={id} label={field.label} checked={value === true} disabled={disabled} onChange={onChange} />;
  } else {
    control = (
      <select
        id={id}
        className={INPUT_CLASS}
        value={value === null || value === undefined ? "" : String(value)}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
      >
        {(field.choices ?? []).map((choice) => (
          <option key={choice.value ?? ""} value={choice.value ?? ""}>
            {choice.label}
          </option>
        ))}
      </select>
    );
  }
  return (
    <SettingRow
      label={field.label}
      htmlFor={field.kind === "boolean" ? undefined : id}
      badges={edited ? <span className={`${PILL_CLASS} text-branch`}>edited</span> : undefined}
      help={
        <>
          {field.blurb}
          {note}
        </>
      }
      controls={control}
      wide={field.kind === "list"}
    />
  );
}
