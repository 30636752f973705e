import "./ui/index.css";
import { afterFirstFrame } from "./core/frames";
import { startPage } from "./shell/start";

// The page's markup is the starting screen, so the first frame needs no script. The app's code is
// fetched and evaluated only once that frame is out; the engine is asked for meanwhile.
const start = startPage();
afterFirstFrame(() => void import("./app").then(({ mount }) => mount(start)));
