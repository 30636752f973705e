/**
 * Runs `then` once the next frame has been presented (the second animation frame from now), or at once
 * when the page isn't shown: a hidden page gets no frames, and must still start.
 */
export function afterFirstFrame(then: () => void): void {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    document.removeEventListener("visibilitychange", whenHidden);
    then();
  };
  const whenHidden = () => {
    if (document.visibilityState === "hidden") run();
  };
  if (document.visibilityState === "hidden") return run();
  document.addEventListener("visibilitychange", whenHidden);
  requestAnimationFrame(() => requestAnimationFrame(run));
}
