import "./core/index.css";
import { bootstrap } from "./core/bootstrap";
import { registerSignIn } from "./core/PreflightPanel";
import { SCREENS } from "./screens";
import { ProviderSignIn } from "./setup/ProviderSignIn";

// Core places the sign-in on a preflight's sign-in item without importing the setup pages.
registerSignIn(ProviderSignIn);

const root = document.getElementById("root");
if (root) bootstrap(SCREENS, root);
