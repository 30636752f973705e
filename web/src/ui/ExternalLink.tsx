import { isWebAddress, openSafe } from "../core/openAddress";

/** An engine-given address, shown as text and opened through the app's opener, never by navigating. */
export function ExternalLink({ url, openUrl, className = "underline" }: { url: string; openUrl: (url: string) => Promise<void>; className?: string }) {
  return (
    <a
      href={isWebAddress(url) ? url : undefined}
      className={className}
      onClick={(event) => {
        event.preventDefault();
        void openSafe(openUrl, url).catch(() => undefined);
      }}
    >
      {url}
    </a>
  );
}
