import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { describe, expect, it } from "vitest";
import { LayerStack, placePopup, type AnchorRect } from "./layers";
import { Menu } from "./Popover";
import { Sheet } from "./Sheet";

const VIEW = { width: 1280, height: 800 };
const rect = (left: number, top: number, width = 24, height = 24): AnchorRect => ({ left, top, right: left + width, bottom: top + height });

describe("placePopup", () => {
  // anchor, popup size, view, align → top, left, maxHeight, above
  const cases: [string, AnchorRect, { width: number; height: number }, "start" | "end", { top: number; left: number; maxHeight: number; above: boolean }][] = [
    ["fits below, lined up with the anchor's left", rect(100, 100), { width: 200, height: 120 }, "start", { top: 128, left: 100, maxHeight: 664, above: false }],
    ["fits below, lined up with the anchor's right", rect(600, 100), { width: 200, height: 120 }, "end", { top: 128, left: 424, maxHeight: 664, above: false }],
    ["no room below: flips above the anchor", rect(100, 700), { width: 200, height: 150 }, "start", { top: 546, left: 100, maxHeight: 688, above: true }],
    ["exactly fits below: stays below", rect(100, 600), { width: 200, height: 164 }, "start", { top: 628, left: 100, maxHeight: 164, above: false }],
    ["taller than either side, more room below: below, clamped", rect(100, 300), { width: 200, height: 900 }, "start", { top: 328, left: 100, maxHeight: 464, above: false }],
    ["taller than either side, more room above: above from the window's top margin", rect(100, 500), { width: 200, height: 900 }, "start", { top: 8, left: 100, maxHeight: 488, above: true }],
    ["past the right edge: shifted left inside the window", rect(1200, 100), { width: 300, height: 100 }, "start", { top: 128, left: 972, maxHeight: 664, above: false }],
    ["right-aligned past the left edge: shifted right", rect(10, 100), { width: 300, height: 100 }, "end", { top: 128, left: 8, maxHeight: 664, above: false }],
    ["wider than the window: from the left margin", rect(400, 100), { width: 1400, height: 100 }, "start", { top: 128, left: 8, maxHeight: 664, above: false }],
  ];
  it.each(cases)("%s", (_name, anchor, size, align, expected) => {
    expect(placePopup(anchor, size, VIEW, align)).toEqual(expected);
  });
});

describe("the layer stack", () => {
  const escape = () => new KeyboardEvent("keydown", { key: "Escape", cancelable: true });

  it("closes the topmost: popups before sheets before dialogs, the newest among equals, one per Escape", () => {
    const stack = new LayerStack();
    const closed: string[] = [];
    const removers = new Map<string, () => void>();
    const open = (name: string, kind: "popup" | "sheet" | "dialog") =>
      removers.set(
        name,
        stack.open(kind, () => {
          closed.push(name);
          removers.get(name)!();
        }),
      );
    open("sheet", "sheet");
    open("popup A", "popup");
    open("dialog", "dialog");
    open("popup B", "popup");
    for (let i = 0; i < 5; i++) stack.onKeyDown(escape());
    expect(closed).toEqual(["popup B", "popup A", "sheet", "dialog"]);
    expect(stack.size).toBe(0);
  });

  it("leaves an Escape some control already handled, and other keys, alone", () => {
    const stack = new LayerStack();
    let closes = 0;
    stack.open("sheet", () => closes++);
    const handled = escape();
    handled.preventDefault();
    stack.onKeyDown(handled);
    stack.onKeyDown(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(closes).toBe(0);
    const plain = escape();
    stack.onKeyDown(plain);
    expect(closes).toBe(1);
    expect(plain.defaultPrevented).toBe(true);
  });
});

function MenuHost({ items = ["One", "Two", "Three"], disabled = "" }: { items?: string[]; disabled?: string }) {
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState("");
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <div style={{ overflow: "hidden", height: 10 }} data-testid="clipper">
      <button ref={anchor} type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        Actions
      </button>
      <span data-testid="chosen">{chosen}</span>
      {open && (
        <Menu anchor={anchor} aria-label="Actions" onClose={() => setOpen(false)}>
          {items.map((item) => (
            <button
              key={item}
              type="button"
              role="menuitem"
              disabled={item === disabled}
              onClick={() => {
                setChosen(item);
                setOpen(false);
              }}
            >
              {item}
            </button>
          ))}
        </Menu>
      )}
    </div>
  );
}

function CappedHost({ className }: { className: string }) {
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button ref={anchor} type="button">
        Toggle
      </button>
      <Menu anchor={anchor} className={className} onClose={() => undefined}>
        <button type="button" role="menuitem">
          One
        </button>
      </Menu>
    </>
  );
}

describe("a menu in the layer", () => {
  it("renders outside its clipping box, takes focus on its first item and moves with the arrow keys past disabled items", () => {
    render(<MenuHost disabled="Two" />);
    fireEvent.click(screen.getByRole("button", { name: "Actions" }));
    const menu = screen.getByRole("menu", { name: "Actions" });
    expect(screen.getByTestId("clipper").contains(menu)).toBe(false);
    expect(menu.style.position).toBe("fixed");
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "One" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Three" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "One" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Three" }));
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "One" }));
  });

  it("closes on Escape and gives the focus back to its toggle; a chosen item does the same", () => {
    render(<MenuHost />);
    const toggle = screen.getByRole("button", { name: "Actions" });
    fireEvent.click(toggle);
    fireEvent.keyDown(screen.getByRole("menuitem", { name: "One" }), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(toggle);
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole("menuitem", { name: "Two" }));
    expect(screen.getByTestId("chosen").textContent).toBe("Two");
    expect(document.activeElement).toBe(toggle);
  });

  it("keeps its own height cap where the window has more room, and the window's where it has less", () => {
    const sheet = document.createElement("style");
    sheet.textContent = ".capped { max-height: 240px } .uncapped { max-height: none }";
    document.head.append(sheet);
    try {
      const { unmount } = render(<CappedHost className="capped" />);
      expect(screen.getByRole("menu").style.maxHeight).toBe("240px");
      unmount();
      render(<CappedHost className="uncapped" />);
      // jsdom's window is 768 px tall and the anchor sits at its top: 768 − 8 margin − 4 gap.
      expect(screen.getByRole("menu").style.maxHeight).toBe("756px");
    } finally {
      sheet.remove();
    }
  });

  it("closes on a press outside it and its toggle, not on one inside", () => {
    render(<MenuHost />);
    fireEvent.click(screen.getByRole("button", { name: "Actions" }));
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Two" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId("chosen"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("over a side sheet: Escape from the body closes the menu first, then the sheet", () => {
    let sheetClosed = 0;
    render(
      <Sheet label="Review" title="Review" onClose={() => sheetClosed++}>
        <MenuHost />
      </Sheet>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Actions" }));
    act(() => (document.activeElement as HTMLElement).blur());
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(sheetClosed).toBe(0);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(sheetClosed).toBe(1);
  });
});
