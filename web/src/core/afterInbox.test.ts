import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createInboxGate, LONGEST_WAIT_MS } from "./afterInbox";

describe("inbox gate", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
  const drawFrame = async () => {
    for (const callback of frames.splice(0)) callback(performance.now());
    await vi.advanceTimersByTimeAsync(0);
  };

  it("runs waiting work after every held answer settled and a frame went by, in the order asked", async () => {
    const gate = createInboxGate();
    const ran: string[] = [];
    let showFirst!: () => void;
    let failSecond!: (reason: unknown) => void;
    gate.hold(new Promise<void>((resolve) => (showFirst = resolve)));
    gate.hold(new Promise<void>((_resolve, reject) => (failSecond = reject)));
    gate.after(() => ran.push("sessions"));
    gate.after(() => ran.push("asks"));
    await drawFrame();
    showFirst();
    await drawFrame();
    expect(ran).toEqual([]);
    failSecond(new Error("engine gone"));
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual([]);
    await drawFrame();
    expect(ran).toEqual(["sessions", "asks"]);
  });

  it.each([
    ["an answer that never comes", true],
    ["a page that draws no frame", false],
  ])("%s holds nothing longer than the bound", async (_name, holding) => {
    const gate = createInboxGate();
    const run = vi.fn();
    if (holding) gate.hold(new Promise(() => {}));
    gate.after(run);
    await vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS - 1);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
    await drawFrame();
    await vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS * 2);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("cancelled work never runs", async () => {
    const gate = createInboxGate();
    const run = vi.fn();
    let show!: () => void;
    gate.hold(new Promise<void>((resolve) => (show = resolve)));
    gate.after(run)();
    show();
    await drawFrame();
    await vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS * 2);
    expect(run).not.toHaveBeenCalled();
  });
});
