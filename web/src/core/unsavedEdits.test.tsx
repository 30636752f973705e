import { describe, expect, it } from "vitest";
import { act, render } from "@testing-library/react";
import { UnsavedEdits, useUnsavedEdit } from "./unsavedEdits";

describe("unsaved edits", () => {
  it("answers the newest held edit, and releasing one twice leaves the others held", () => {
    const edits = new UnsavedEdits();
    const releaseRule = edits.hold({ what: "The rule" });
    const releaseGoal = edits.hold({ what: "The goal" });
    expect(edits.newest()?.what).toBe("The goal");
    releaseGoal();
    releaseGoal();
    expect(edits.newest()?.what).toBe("The rule");
    releaseRule();
    expect(edits.newest()).toBeUndefined();
  });

  it("holds while dirty with the latest name, and the answered release lets go at once", () => {
    const edits = new UnsavedEdits();
    let release = () => {};
    function Editor({ dirty, what }: { dirty: boolean; what: string }) {
      release = useUnsavedEdit(dirty, what, undefined, edits);
      return null;
    }
    const { rerender, unmount } = render(<Editor dirty={false} what="The goal" />);
    expect(edits.newest()).toBeUndefined();
    rerender(<Editor dirty what="The goal" />);
    rerender(<Editor dirty what="The new goal" />);
    expect(edits.newest()?.what).toBe("The new goal");
    act(() => release());
    expect(edits.newest()).toBeUndefined();
    rerender(<Editor dirty={false} what="The goal" />);
    rerender(<Editor dirty what="The goal" />);
    expect(edits.newest()?.what).toBe("The goal");
    unmount();
    expect(edits.newest()).toBeUndefined();
  });
});
