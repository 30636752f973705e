import type { PickFolder } from "../core/bridge";
import type { DaemonClient } from "../core/daemonClient";
import { DEFAULT_ROUTE, type Route } from "../core/routes";
import { Logo } from "../core/Logo";
import { BUTTON_CLASS, NOTE_CLASS, PAGE_TITLE_CLASS } from "../core/uiClasses";
import type { ProviderRow } from "./onboarding";

/** Stand-in for the first-run onboarding until its own screen lands. */
export function Onboarding({
  providers,
  onDone,
}: {
  client: DaemonClient;
  providers: ProviderRow[] | null;
  openUrl: (url: string) => Promise<void>;
  pickFolder?: PickFolder;
  onDone: (route: Route) => void;
}) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 bg-canvas p-s4 text-ink" data-testid="onboarding">
      <Logo className="text-2xl" />
      <h1 className={PAGE_TITLE_CLASS}>Set up an agent</h1>
      <p className={NOTE_CLASS}>
        No agent is installed and signed in yet ({providers?.length ?? 0} known). Install one and sign in, then continue.
      </p>
      <button type="button" className={BUTTON_CLASS} onClick={() => onDone(DEFAULT_ROUTE)}>
        Continue
      </button>
    </div>
  );
}
