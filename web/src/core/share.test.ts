import { describe, expect, it } from "vitest";
import { sameJson, shareList } from "./share";

describe("sameJson", () => {
  it.each([
    [{ a: 1, b: [1, { c: "x" }] }, { b: [1, { c: "x" }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: undefined }, { b: undefined }, false],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [{ a: null }, { a: {} }, false],
    [[{ a: 1 }], [{ a: 2 }], false],
    ["1", 1, false],
  ])("%j vs %j is %s", (a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
  });
});

describe("shareList", () => {
  const key = (item: { id: string }) => item.id;

  it("keeps equal elements by key, takes changed ones, and answers the old list when nothing changed", () => {
    const before = [{ id: "a", v: 1 }, { id: "b", v: 1 }, { id: "c", v: 1 }];
    const same = shareList(before, before.map((item) => ({ ...item })), key);
    expect(same).toBe(before);

    const next = shareList(before, [{ id: "c", v: 1 }, { id: "a", v: 2 }, { id: "d", v: 1 }], key);
    expect(next).toEqual([{ id: "c", v: 1 }, { id: "a", v: 2 }, { id: "d", v: 1 }]);
    expect(next[0]).toBe(before[2]);
    expect(next[1]).not.toBe(before[0]);
  });

  it("a reorder or a removal is a new list", () => {
    const before = [{ id: "a" }, { id: "b" }];
    const swapped = shareList(before, [{ id: "b" }, { id: "a" }], key);
    expect(swapped).not.toBe(before);
    expect(swapped[0]).toBe(before[1]);
    expect(shareList(before, [{ id: "a" }], key)).toEqual([{ id: "a" }]);
  });

  it("a list it answered compares as the same elements in a list of their own", () => {
    const first = [{ id: "a", v: 1 }, { id: "a", v: 2 }, { id: "b", v: 1 }];
    const answered = shareList(first, [{ id: "b", v: 1 }, { id: "a", v: 2 }, { id: "a", v: 1 }, { id: "c", v: 1 }], key);
    const copy = [...answered];
    const next = [{ id: "a", v: 2 }, { id: "c", v: 1 }, { id: "b", v: 2 }, { id: "a", v: 1 }];
    const fromAnswered = shareList(answered, structuredClone(next), key);
    const fromCopy = shareList(copy, structuredClone(next), key);
    expect(fromAnswered).toEqual(next);
    expect(fromAnswered.map((item) => answered.indexOf(item))).toEqual(fromCopy.map((item) => copy.indexOf(item)));
    expect(fromAnswered.map((item) => answered.indexOf(item))).toEqual([1, 3, -1, -1]);
  });

  it("duplicate keys never share an unequal element", () => {
    const before = [{ id: "a", v: 1 }, { id: "a", v: 2 }];
    const next = shareList(before, [{ id: "a", v: 2 }, { id: "a", v: 1 }], key);
    expect(next).toEqual([{ id: "a", v: 2 }, { id: "a", v: 1 }]);
    expect(next[1]).toBe(before[0]);
  });
});
