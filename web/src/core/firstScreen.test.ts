import { describe, expect, it, vi } from "vitest";
import { createFirstScreen } from "./firstScreen";

function withFrames() {
  let present: (() => void) | null = null;
  const whenPresented = vi.fn((then: () => void) => (present = then));
  return { first: createFirstScreen(whenPresented), whenPresented, present: () => present?.() };
}

describe("createFirstScreen", () => {
  it("runs what waits, in the order asked, only once the shown screen is presented", () => {
    const { first, whenPresented, present } = withFrames();
    const ran: string[] = [];
    first.after(() => ran.push("stream"));
    first.after(() => ran.push("updates"));
    expect(whenPresented).not.toHaveBeenCalled();
    first.shown();
    first.shown();
    expect(whenPresented).toHaveBeenCalledTimes(1);
    expect(ran).toEqual([]);
    present();
    expect(ran).toEqual(["stream", "updates"]);
    expect(first.presented()).toBe(true);
    first.after(() => ran.push("late"));
    expect(ran).toEqual(["stream", "updates", "late"]);
  });

  it("starts the rest when one step throws, and tells the subscribers", () => {
    const { first, present } = withFrames();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const later = vi.fn();
    const listener = vi.fn();
    first.subscribe(listener);
    first.after(() => {
      throw new Error("boom");
    });
    first.after(later);
    first.shown();
    present();
    expect(later).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(errors).toHaveBeenCalledTimes(1);
    errors.mockRestore();
  });
});
