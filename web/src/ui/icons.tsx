// Icons drawn by the page itself: an emoji needs a colour-emoji font, and without one it shows as a box.

/** A padlock, closed or with its shackle open; it takes the text colour and sits on the text line. */
export function LockIcon({ open = false }: { open?: boolean }) {
  return (
    <svg aria-hidden="true" data-icon={open ? "lock-open" : "lock"} width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" className="inline-block flex-none align-[-1px]">
      <rect x="3" y="7" width="10" height="7" rx="1" />
      <path d={open ? "M5.5 7V4.5a2.5 2.5 0 0 1 4.9-.7" : "M5.5 7V4.5a2.5 2.5 0 0 1 5 0V7"} />
    </svg>
  );
}
