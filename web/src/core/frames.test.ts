import { afterEach, describe, expect, it, vi } from "vitest";
import { afterFirstFrame } from "./frames";

let frames: Array<() => void> = [];
let visibility: DocumentVisibilityState = "visible";

function nextFrame() {
  const due = frames;
  frames = [];
  for (const callback of due) callback();
}

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

afterEach(() => {
  vi.restoreAllMocks();
  frames = [];
  visibility = "visible";
});

describe("afterFirstFrame", () => {
  function start() {
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(() => callback(0)));
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const then = vi.fn();
    afterFirstFrame(then);
    return then;
  }

  it("runs once the first frame is out: at the second animation frame, not the first", () => {
    const then = start();
    nextFrame();
    expect(then).not.toHaveBeenCalled();
    nextFrame();
    expect(then).toHaveBeenCalledTimes(1);
  });

  it("runs at once on a page hidden from the start, and only once", () => {
    visibility = "hidden";
    const then = start();
    expect(then).toHaveBeenCalledTimes(1);
    nextFrame();
    nextFrame();
    expect(then).toHaveBeenCalledTimes(1);
  });

  it("runs when the page is hidden while it waits for frames, and only once", () => {
    const then = start();
    nextFrame();
    setVisibility("hidden");
    expect(then).toHaveBeenCalledTimes(1);
    setVisibility("visible");
    setVisibility("hidden");
    nextFrame();
    expect(then).toHaveBeenCalledTimes(1);
  });
});
