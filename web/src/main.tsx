import "./core/index.css";
import { bootstrap } from "./core/bootstrap";
import { SCREENS } from "./screens";

const root = document.getElementById("root");
if (root) bootstrap(SCREENS, root);
