// What the policy screen and its rules and saved-actions views share: the policy's shape, the screen's
// feedback callbacks, the rows' edit and remove buttons and the editors' kept-edit notice.
import type { PermissionRule, SavedAction } from "../../core/permissions";
import { ALERT_CLASS, GHOST_BUTTON_CLASS } from "../../ui/uiClasses";

export interface Policy {
  preset?: string;
  presets?: { name: string; description?: string; current?: boolean }[];
  rules?: PermissionRule[];
  groups?: { name: string; baseline?: string; subcategories?: Record<string, string> }[];
  unmatched?: string;
  saved?: SavedAction[];
}

export interface ActivityEntry {
  kind: string;
  what: string;
  detail: string;
  at: number;
}

export interface Feedback {
  text: string;
  failed: boolean;
  undo?: () => Promise<unknown>;
}

/** Answers whether the work succeeded; the policy is reloaded either way. */
export type Run = (work: () => Promise<unknown>, feedback: Omit<Feedback, "failed">) => Promise<boolean>;
export type Record_ = (kind: string, what: string, detail: string) => void;

function PencilIcon() {
  return (
    <svg aria-hidden width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5">
      <path d="M11 2.5l2.5 2.5L6 12.5H3.5V10z" />
    </svg>
  );
}

function TrashIcon() {
  return (
    <svg aria-hidden width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5">
      <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 8.5h5.6l.7-8.5" />
    </svg>
  );
}

/** A table row's icon buttons to edit and to remove what the row shows. */
export function RowEditRemove(props: {
  editLabel: string;
  editTitle: string;
  removeLabel: string;
  removeTitle: string;
  busy: boolean;
  onEdit: () => void;
  onRemove: () => void;
}) {
  return (
    <>
      <button type="button" aria-label={props.editLabel} title={props.editTitle} className={GHOST_BUTTON_CLASS} disabled={props.busy} onClick={props.onEdit}>
        <PencilIcon />
      </button>
      <button type="button" aria-label={props.removeLabel} title={props.removeTitle} className={GHOST_BUTTON_CLASS} disabled={props.busy} onClick={props.onRemove}>
        <TrashIcon />
      </button>
    </>
  );
}

/** In an editor's footer: why a click beside it, its close button or Escape left it open. */
export function KeptNotice({ notice }: { notice: string }) {
  return (
    <p role="alert" data-testid="editor-kept" className={`${ALERT_CLASS} basis-full`}>
      {notice}
    </p>
  );
}

/** The control an editor was opened from: the Edit button of the row `row` names, else the add button. */
export function editorOpener(section: HTMLElement | null, row: { attribute: "rule" | "saved"; id: string } | null): HTMLElement | null {
  if (!section) return null;
  const rows = row ? [...section.querySelectorAll<HTMLElement>(`[data-${row.attribute}]`)].filter((entry) => entry.dataset[row.attribute] === row.id) : [];
  const edit = rows[0]?.querySelector<HTMLElement>('button[aria-label^="Edit"]');
  return edit ?? [...section.querySelectorAll<HTMLElement>("button")].find((button) => button.textContent === "+ Add rule") ?? null;
}
