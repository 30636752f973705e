import { describe, expect, it } from "vitest";
import { WheelAccumulator, cellUnderPointer, sgrWheelReports, wheelToMouse, type WheelTerminal } from "./wheel";

const px = (deltaY: number, timeStamp = 0) => ({ deltaY, deltaMode: 0, timeStamp });

describe("WheelAccumulator", () => {
  it.each([
    ["a Windows notch is one line", 100, [px(100)], [1]],
    ["a 40-pixel notch is one line", 40, [px(40)], [1]],
    ["three notches at once", 40, [px(120)], [3]],
    ["notches upward are negative", 40, [px(-80)], [-2]],
    ["trackpad pixels accumulate by cell height", 40, [px(7, 0), px(7, 10), px(7, 20)], [0, 0, 1]],
    ["120 px is no Windows notch: 7 lines, half kept", 100, [px(120), px(8, 10)], [7, 1]],
    ["once a trackpad, whole notches accumulate too", 40, [px(7, 0), px(40, 10)], [0, 2]],
    ["a quiet gap forgets the trackpad and the fraction", 40, [px(15, 0), px(40, 300)], [0, 1]],
    ["a reversal drops the carried fraction", 40, [px(15, 0), px(-3, 10), px(-14, 20)], [0, 0, -1]],
    ["line mode rounds up to at least one", 40, [{ deltaY: 0.4, deltaMode: 1, timeStamp: 0 }], [1]],
    ["line mode rounds halves up", 40, [{ deltaY: -2.5, deltaMode: 1, timeStamp: 0 }], [-3]],
    ["page mode is a screen a page", 40, [{ deltaY: 1, deltaMode: 2, timeStamp: 0 }], [30]],
    ["no delta, no lines", 40, [px(0)], [0]],
  ])("%s", (_name, notch, events, lines) => {
    const wheel = new WheelAccumulator(notch);
    expect(events.map((event) => wheel.add(event, 16, 30))).toEqual(lines);
  });

  it("keeps 5/16 of a line after 21 trackpad pixels", () => {
    const wheel = new WheelAccumulator(40);
    [7, 7, 7].forEach((dy, i) => wheel.add(px(dy, i), 16, 30));
    // 11 more pixels complete the line only if exactly 5 were kept.
    expect(wheel.add(px(10, 5), 16, 30)).toBe(0);
    expect(wheel.add(px(1, 6), 16, 30)).toBe(1);
  });

  it("falls back to 16-pixel cells when the cell height is unknown", () => {
    expect(new WheelAccumulator(40).add(px(33), 0, 30)).toBe(2);
  });
});

describe("sgrWheelReports", () => {
  it.each([
    ["down", 1, { shift: false, alt: false, ctrl: false }, "\x1b[<65;3;4M"],
    ["up", 2, { shift: false, alt: false, ctrl: false }, "\x1b[<64;3;4M\x1b[<64;3;4M"],
    ["up", 1, { shift: false, alt: false, ctrl: true }, "\x1b[<80;3;4M"],
    ["down", 1, { shift: true, alt: true, ctrl: false }, "\x1b[<77;3;4M"],
  ] as const)("%s x%d %o", (direction, count, keys, text) => {
    expect(sgrWheelReports(direction, count, 3, 4, keys)).toBe(text);
  });
});

function fakeTerminal(mode = "vt200", box = { left: 10, top: 20, width: 800, height: 480 }) {
  const element = document.createElement("div");
  const screen = document.createElement("div");
  screen.className = "xterm-screen";
  screen.getBoundingClientRect = () => ({ ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top, toJSON() {} });
  element.append(screen);
  const terminal = { element, cols: 80, rows: 30, modes: { mouseTrackingMode: mode } };
  return terminal satisfies WheelTerminal;
}

describe("cellUnderPointer", () => {
  it("finds the 1-based cell and clamps to the screen", () => {
    const terminal = fakeTerminal();
    expect(cellUnderPointer(terminal, { clientX: 10, clientY: 20 })).toEqual({ col: 1, row: 1, cellHeight: 16 });
    expect(cellUnderPointer(terminal, { clientX: 10 + 25, clientY: 20 + 33 })).toEqual({ col: 3, row: 3, cellHeight: 16 });
    expect(cellUnderPointer(terminal, { clientX: 5000, clientY: -5 })).toEqual({ col: 80, row: 1, cellHeight: 16 });
  });

  it("answers the first cell without a laid-out screen", () => {
    const terminal = fakeTerminal("vt200", { left: 0, top: 0, width: 0, height: 0 });
    expect(cellUnderPointer(terminal, { clientX: 50, clientY: 50 })).toEqual({ col: 1, row: 1, cellHeight: 0 });
  });
});

describe("wheelToMouse", () => {
  function setup(mode = "vt200") {
    const terminal = fakeTerminal(mode);
    const sent: string[] = [];
    const frames: (() => void)[] = [];
    let cancelled = 0;
    const outside: WheelEvent[] = [];
    terminal.element.addEventListener("wheel", (event) => outside.push(event));
    const converter = wheelToMouse(terminal, (data) => sent.push(data), (flush) => {
      frames.push(flush);
      return () => cancelled++;
    });
    const wheel = (deltaY: number, extra: WheelEventInit = {}) => {
      const event = new WheelEvent("wheel", { deltaY, clientX: 10 + 45, clientY: 20 + 40, cancelable: true, bubbles: true, ...extra });
      terminal.element.querySelector(".xterm-screen")!.dispatchEvent(event);
      return event;
    };
    const runFrame = () => frames.shift()?.();
    return { terminal, sent, frames, outside, converter, wheel, runFrame, cancelled: () => cancelled };
  }

  it("sends the first burst at once and batches the rest into the next frame", () => {
    const { sent, frames, wheel, runFrame, outside } = setup();
    const first = wheel(40);
    expect(first.defaultPrevented).toBe(true);
    expect(outside).toHaveLength(0);
    expect(sent).toEqual(["\x1b[<65;5;3M"]);
    wheel(40, { ctrlKey: true });
    wheel(40, { ctrlKey: true });
    expect(sent).toHaveLength(1);
    runFrame();
    expect(sent[1]).toBe("\x1b[<81;5;3M".repeat(2));
    // The frame that sent schedules one more; finding nothing ends the chain.
    runFrame();
    expect(frames).toHaveLength(0);
  });

  it("drops unsent lines when the wheel turns the other way", () => {
    const { sent, wheel, runFrame } = setup();
    wheel(40);
    wheel(40);
    wheel(40);
    wheel(-40);
    runFrame();
    expect(sent).toEqual(["\x1b[<65;5;3M", "\x1b[<64;5;3M"]);
  });

  it("never sends more than a screen in one burst", () => {
    const { sent, wheel } = setup();
    wheel(1, { deltaMode: 2 });
    expect(sent).toEqual(["\x1b[<65;5;3M".repeat(30)]);
    wheel(4, { deltaMode: 2 });
    expect(sent).toHaveLength(1);
  });

  it("leaves the wheel to the terminal while mouse tracking is off", () => {
    const { sent, wheel, outside } = setup("none");
    const event = wheel(40);
    expect(event.defaultPrevented).toBe(false);
    expect(outside).toHaveLength(1);
    expect(sent).toEqual([]);
  });

  it("sends nothing after it is disposed", () => {
    const { sent, wheel, runFrame, converter, cancelled } = setup();
    wheel(40);
    wheel(40);
    converter.dispose();
    expect(cancelled()).toBe(1);
    runFrame();
    wheel(40);
    expect(sent).toHaveLength(1);
  });
});
