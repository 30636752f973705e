import { describe, expect, it } from "vitest";
import { modelCountText } from "./builderModel";

describe("modelCountText", () => {
  it.each([
    [0, "0 models"],
    [1, "1 model"],
    [2, "2 models"],
    [11, "11 models"],
  ])("%i is %s", (count, text) => {
    expect(modelCountText(count)).toBe(text);
  });
});
