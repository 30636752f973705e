import { bootstrap } from "./shell/bootstrap";
import { lazyComponent } from "./ui/lazyComponent";
import { registerSignIn, type SignInProps } from "./ui/PreflightPanel";
import type { PageStart } from "./shell/start";
import { SCREENS } from "./screens";

// Core places the sign-in on a preflight's sign-in item without importing the setup pages; its code
// comes when a sign-in item first shows.
registerSignIn(lazyComponent<SignInProps>(() => import("./setup/ProviderSignIn").then((m) => m.ProviderSignIn)));

export function mount(start: PageStart): void {
  const root = document.getElementById("root");
  if (root) bootstrap(SCREENS, root, start);
}
