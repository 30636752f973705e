import { useRef, useState, type KeyboardEvent, type Ref } from "react";
import type { DaemonClient } from "../core/daemonClient";
import { plainError } from "../core/plainError";
import { OnboardingFrame, PRIMARY_BUTTON_CLASS, QUIET_BUTTON_CLASS, SMALL_NOTE_CLASS } from "./frame";

export interface PresetCopy {
  preset: "autonomous" | "permissive" | "standard" | "secure";
  name: string;
  who: string;
  runs: string;
  asks: string;
  blocked: string;
  bars: number;
  often: string;
  note: string;
}

export const PRESETS: readonly PresetCopy[] = [
  {
    preset: "autonomous",
    name: "Autonomous",
    bars: 1,
    often: "rarely",
    who: "Agents work start to finish without stopping. Best for most people: you review the result, not every step.",
    runs: "Anything no rule covers: reading, writing and editing files, running commands, fetching, pushing to work branches",
    asks: "Pushing into your default branch (remembered answers can last), pushing into release/* (every time)",
    blocked: "Force pushes, deleting the root or home folder, reading credential files (~/.ssh, ~/.aws, .env)",
    note: "With Autonomous, vostrel also groups similar requests (for example every push into your default branch) so one answer covers them all.",
  },
  {
    preset: "permissive",
    name: "Permissive",
    bars: 2,
    often: "sometimes",
    who: "Files in the worktree and everyday tools run freely; other requests ask, and you can remember the answer.",
    runs: "Reading tracked files, reading, writing and editing files in the worktree, everyday dev tools (npm, uv, pytest, docker, gh...), checks, read-only commands",
    asks: "Other commands, files outside the worktree, pushes, web and connected tools; pushing into release/* every time",
    blocked: "Force pushes, deleting the root or home folder, reading credential files",
    note: "Permissive asks for other commands, files outside the worktree and pushes. Remembered answers stop repeat questions.",
  },
  {
    preset: "standard",
    name: "Standard",
    bars: 3,
    often: "often",
    who: "Agents read and run everyday tools freely but ask before writing or editing files directly. Good while you're getting to know vostrel.",
    runs: "Reading tracked files, everyday dev tools (npm, uv, pytest, docker, gh...; these can change files), checks",
    asks: "Direct file writes and edits, other commands, pushes, web and tool access; pushing into release/* every time",
    blocked: "Force pushes, deleting the root or home folder, reading credential files",
    note: "Standard pauses agents often. If they stall, switch to Autonomous in Settings → Permissions, or allow the noisiest rules there.",
  },
  {
    preset: "secure",
    name: "Secure",
    bars: 4,
    often: "constantly",
    who: "For sensitive code: almost everything asks, approvals last at most 15 minutes, and anything no rule covers is denied.",
    runs: "Reading tracked files",
    asks: "Every write, edit, command, fetch and push (remembered for at most 15 minutes); pushing into release/* every time",
    blocked: "Force pushes, deleting the root or home folder, credential files, anything no rule covers",
    note: "Secure pauses agents on almost every step and denies anything no rule covers. Expect to approve requests often.",
  },
];

const MOVES: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function PresetCard({
  copy,
  on,
  disabled,
  buttonRef,
  onPick,
  onKey,
}: {
  copy: PresetCopy;
  on: boolean;
  disabled: boolean;
  buttonRef: Ref<HTMLButtonElement>;
  onPick: () => void;
  onKey: (event: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  const rows: [string, string, string][] = [
    ["Runs on its own", "text-pass", copy.runs],
    ["Asks you", "text-branch", copy.asks],
    ["Blocked", "text-sap", copy.blocked],
  ];
  return (
    <button
      ref={buttonRef}
      type="button"
      role="radio"
      aria-checked={on}
      tabIndex={on ? 0 : -1}
      disabled={disabled}
      data-testid={`onb-preset-${copy.preset}`}
      onClick={onPick}
      onKeyDown={onKey}
      className={`flex flex-col gap-3 rounded-lg border p-4 text-left disabled:cursor-not-allowed disabled:opacity-60 ${
        on ? "border-branch bg-branch-soft" : "border-line-strong bg-surface hover:border-ink-3"
      }`}
    >
      <span className="flex items-center gap-2.5">
        <span
          aria-hidden="true"
          className={`h-[18px] w-[18px] shrink-0 rounded-full border-2 ${on ? "border-branch bg-branch shadow-[inset_0_0_0_3px_var(--surface)]" : "border-line-strong"}`}
        />
        <b className="text-[15px]">{copy.name}</b>
        {copy.preset === "autonomous" && (
          <span className="ml-auto rounded-sm bg-branch px-1.5 py-px font-mono text-[10px] font-semibold tracking-wider text-on-branch">
            RECOMMENDED
          </span>
        )}
      </span>
      <span className="text-[13px] leading-relaxed text-ink-2">{copy.who}</span>
      <span className="flex flex-col gap-1.5 border-t border-line pt-3">
        {rows.map(([label, tone, text]) => (
          <span key={label} className="grid grid-cols-[96px_1fr] gap-2 text-xs leading-relaxed">
            <span className={`text-[11px] font-bold uppercase ${tone}`}>{label}</span>
            <span className="text-ink-2">{text}</span>
          </span>
        ))}
      </span>
      <span className="flex items-center gap-2 text-xs text-ink-3">
        Interruptions
        <span aria-hidden="true" className="flex gap-0.5">
          {[1, 2, 3, 4].map((n) => (
            <span key={n} className={`h-2.5 w-1.5 rounded-[1px] ${n <= copy.bars ? "bg-sap" : "bg-line-strong"}`} />
          ))}
        </span>
        {copy.often}
      </span>
    </button>
  );
}

export function PresetStep({ client, onNext }: { client: DaemonClient; onNext: () => void }) {
  const [selected, setSelected] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = PRESETS[selected];

  const onKey = (index: number) => (event: KeyboardEvent<HTMLButtonElement>) => {
    const move = MOVES[event.key];
    if (move === undefined) return;
    event.preventDefault();
    const next = (index + move + PRESETS.length) % PRESETS.length;
    setSelected(next);
    buttons.current[next]?.focus();
  };

  const apply = async () => {
    setBusy(true);
    setError(null);
    try {
      await client.setPermissionPreset(chosen.preset);
      onNext();
    } catch (reason) {
      setError(plainError(reason instanceof Error ? reason.message : String(reason)));
      setBusy(false);
    }
  };

  return (
    <OnboardingFrame
      step="permissions"
      kicker="Permissions"
      title="How much should your agents do on their own?"
      lede="Agents stop and wait whenever they need your permission. Pick how often that happens. You can change this, and edit or remove any rule it adds, in Settings → Permissions."
    >
      <div role="radiogroup" aria-label="Permission preset" className="grid gap-3 md:grid-cols-2">
        {PRESETS.map((copy, index) => (
          <PresetCard
            key={copy.preset}
            copy={copy}
            on={index === selected}
            disabled={busy}
            buttonRef={(element) => {
              buttons.current[index] = element;
            }}
            onPick={() => setSelected(index)}
            onKey={onKey(index)}
          />
        ))}
      </div>
      <p data-testid="onb-preset-note" className="flex gap-2 text-sm text-ink-2">
        <span className="text-branch">◇</span>
        {chosen.note}
      </p>
      {error !== null && (
        <p role="alert" className="rounded-md bg-sap-soft px-3 py-2 text-sm text-sap">
          Couldn't apply {chosen.name}: {error}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-3 border-t border-line pt-4">
        <span className={`${SMALL_NOTE_CLASS} flex-1`}>Nothing is locked in. Every rule a preset adds can be edited or removed later.</span>
        <button type="button" className={QUIET_BUTTON_CLASS} disabled={busy} onClick={onNext}>
          Skip for now
        </button>
        <button type="button" className={PRIMARY_BUTTON_CLASS} disabled={busy} onClick={() => void apply()}>
          Continue with {chosen.name}
        </button>
      </div>
    </OnboardingFrame>
  );
}
