import { describe, expect, it } from "vitest";
import { countText } from "./counts";

describe("countText", () => {
  it.each([
    [0, "model", undefined, "0 models"],
    [1, "model", undefined, "1 model"],
    [11, "model", undefined, "11 models"],
    [1, "unmerged branch", "unmerged branches", "1 unmerged branch"],
    [2, "unmerged branch", "unmerged branches", "2 unmerged branches"],
  ])("%i %s is said as %s", (n, one, many, text) => {
    expect(countText(n, one, many)).toBe(text);
  });
});
