import { describe, expect, it } from "vitest";
import { warmTypeScale } from "./typeWarmup";

describe("warmTypeScale", () => {
  it("lays out one hidden sample per idle moment and leaves nothing behind", () => {
    const waits: (() => void)[] = [];
    const laidOut: string[] = [];
    const spans = document.getElementsByTagName("span");
    const before = document.body.childElementCount;
    warmTypeScale(document, ["a", "b c"], (run) => waits.push(run));
    const idleMoment = () => {
      const run = waits.shift()!;
      const observer = new MutationObserver(() => {});
      observer.observe(document.body, { childList: true, subtree: true });
      run();
      for (const record of observer.takeRecords()) for (const node of record.addedNodes) if (node instanceof HTMLElement && node.tagName === "SPAN") laidOut.push(node.className);
      observer.disconnect();
    };
    idleMoment();
    expect(laidOut).toEqual(["a"]);
    expect(spans).toHaveLength(0);
    idleMoment();
    idleMoment();
    expect(laidOut).toEqual(["a", "b c"]);
    expect(waits).toHaveLength(0);
    expect(document.body.childElementCount).toBe(before);
  });

  it("stops between samples", () => {
    const waits: (() => void)[] = [];
    const stop = warmTypeScale(document, ["a", "b"], (run) => waits.push(run));
    waits.shift()!();
    stop();
    waits.shift()!();
    expect(waits).toHaveLength(0);
    expect(document.body.querySelector("[aria-hidden]")).toBeNull();
  });
});
