import "./core/index.css";
import { startPage } from "./core/start";

// The page's markup is the starting screen, so the first frame needs no script. The app's code is
// evaluated only once that frame is out; the engine is asked for meanwhile.
const start = startPage();
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    void import("./app").then(({ mount }) => mount(start));
  }),
);
