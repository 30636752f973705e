export const LOGO_MARKUP = (
  <svg
    className="logo-mark"
    viewBox="1.2 5.6 29.6 20.8"
    width="32"
    height="22"
    fill="none"
    strokeWidth="3"
    strokeLinecap="round"
    aria-hidden="true"
  >
    <path className="lm-mid" d="M9 16 H23" stroke="#a99be0" />
    <path className="lm-top" d="M8 16 C11 16 11.5 7.5 16 7.5 C20.5 7.5 21 16 24 16" stroke="#e8875a" />
    <path className="lm-bot" d="M8 16 C11 16 11.5 24.5 16 24.5 C20.5 24.5 21 16 24 16" stroke="#34d399" />
    <path className="lm-in" d="M3.8 16 H9" stroke="#d7af87" strokeWidth="4.8" />
    <path className="lm-bot" d="M23 16 H28.2" stroke="#34d399" strokeWidth="4.8" />
  </svg>
);

export function Logo({ className = "" }: { className?: string }) {
  return (
    <span className={`logo ${className}`.trim()} role="img" aria-label="vostrel">
      {LOGO_MARKUP}
      <span className="logo-word">vostrel</span>
    </span>
  );
}
