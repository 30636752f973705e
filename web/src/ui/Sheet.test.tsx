import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Sheet } from "./Sheet";

function mount(extra: { onKey?: (key: string) => void } = {}) {
  let closed = 0;
  render(
    <Sheet label="Edit rule" title="Rule" onClose={() => closed++} onKey={(e) => extra.onKey?.(e.key)} footer={<button type="button">Save</button>}>
      <input aria-label="Plain field" />
      <input
        aria-label="Own escape"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
          }
        }}
      />
    </Sheet>,
  );
  return () => closed;
}

describe("side sheet", () => {
  it("takes the focus, closes on Escape from a plain field but not from one that consumes it, and passes other keys on", () => {
    const keys: string[] = [];
    const closed = mount({ onKey: (key) => keys.push(key) });
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "Edit rule" }));
    fireEvent.keyDown(screen.getByLabelText("Own escape"), { key: "Escape" });
    expect(closed()).toBe(0);
    fireEvent.keyDown(screen.getByLabelText("Plain field"), { key: "x" });
    expect(keys).toEqual(["x"]);
    fireEvent.keyDown(screen.getByLabelText("Plain field"), { key: "Escape" });
    expect(closed()).toBe(1);
  });

  it("closes from the dimmed area and the close button, never from a click inside the panel", () => {
    const closed = mount();
    fireEvent.click(screen.getByLabelText("Plain field"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(closed()).toBe(0);
    fireEvent.click(screen.getByTestId("sheet-backdrop"));
    fireEvent.click(screen.getByRole("button", { name: "Close sheet" }));
    expect(closed()).toBe(2);
    expect(screen.getByRole("button", { name: "Close sheet" }).getAttribute("title")).toBe("Close (Esc)");
  });

  it("over the window, sits outside the scroller it is opened from; over its screen, stays inside", () => {
    render(
      <div data-testid="scroller" className="overflow-auto">
        <Sheet label="Over the window" title="Fixed" fixed onClose={() => {}} testId="fixed-sheet" />
        <Sheet label="Over the screen" title="In place" onClose={() => {}} testId="screen-sheet" />
      </div>,
    );
    const scroller = screen.getByTestId("scroller");
    expect(scroller.contains(screen.getByTestId("fixed-sheet"))).toBe(false);
    expect(screen.getByTestId("fixed-sheet").parentElement).toBe(document.body);
    expect(scroller.contains(screen.getByTestId("screen-sheet"))).toBe(true);
  });
});
