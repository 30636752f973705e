import { describe, expect, it } from "vitest";
import { hunkNewSide, hunkRanges, hunkStillApplies, linesStand, normalizeDiffFile, spliceHunk } from "./diffModel";

const TWO_HUNKS = normalizeDiffFile({
  path: "src/a.ts",
  status: "M",
  hunks: [
    { text: "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n" },
    { text: "@@ -9,2 +9,3 @@\n nine\n+nine and a half\n ten\n\\ No newline at end of file\n" },
  ],
});

// The file on the branch that the diff above describes.
const CURRENT = "one\nTWO\nthree\nfour\nfive\nsix\nseven\neight\nnine\nnine and a half\nten\n";

describe("diff model", () => {
  it("keeps several hunks apart without an empty line between them", () => {
    expect(TWO_HUNKS.lines).toEqual([
      "@@ -1,3 +1,3 @@", " one", "-two", "+TWO", " three",
      "@@ -9,2 +9,3 @@", " nine", "+nine and a half", " ten", "\\ No newline at end of file",
    ]);
    expect([TWO_HUNKS.added, TWO_HUNKS.removed]).toEqual([2, 1]);
    const ranges = hunkRanges(TWO_HUNKS);
    expect(ranges.map((r) => [r.start, r.end, r.newStart, r.newCount])).toEqual([[0, 5, 1, 3], [5, 10, 9, 3]]);
    expect(ranges.every((r) => hunkStillApplies(CURRENT, TWO_HUNKS, r))).toBe(true);
    expect(hunkNewSide(TWO_HUNKS, ranges[1])).toEqual(["nine", "nine and a half", "ten"]);
  });

  it.each([
    ["@@ -3 +12 @@", 12, 1],
    ["@@ -1,2 +1,4 @@ fn main", 1, 4],
    ["@@ -5,2 +4,0 @@", 4, 0],
    ["@@ weird @@", 1, 0],
  ])("reads the new side of %s", (header, newStart, newCount) => {
    expect(hunkRanges({ lines: [header, " x"] })[0]).toMatchObject({ newStart, newCount });
  });

  it.each([
    ["A", "added"],
    ["D", "deleted"],
    ["R100", "renamed"],
    ["M", "modified"],
    ["", "modified"],
  ])("takes status %s as %s", (status, expected) => {
    expect(normalizeDiffFile({ path: "p", status }).status).toBe(expected);
  });

  it.each([
    ["replaces one line, keeping the final newline", "a\nb\nc\n", { newStart: 2, newCount: 1 }, ["B"], "a\nB\nc\n"],
    ["adds no final newline the text lacked", "a\nb\nc", { newStart: 3, newCount: 1 }, ["C"], "a\nb\nC"],
    ["shifts the rest down when 2 lines become 3", "a\nb\nc\nd\n", { newStart: 2, newCount: 2 }, ["1", "2", "3"], "a\n1\n2\n3\nd\n"],
    ["inserts an empty new side after line N", "a\nb\nc\n", { newStart: 2, newCount: 0 }, ["x"], "a\nb\nx\nc\n"],
    ["inserts at the top for +0,0", "a\n", { newStart: 0, newCount: 0 }, ["x"], "x\na\n"],
    ["writes into an emptied file", "", { newStart: 0, newCount: 0 }, ["x", "y"], "x\ny"],
    ["removes the hunk's lines when the edit is empty", "a\nb\nc\n", { newStart: 2, newCount: 2 }, [], "a\n"],
    ["edits the second of two hunks in place", CURRENT, { newStart: 9, newCount: 3 }, ["9", "10"], CURRENT.replace("nine\nnine and a half\nten\n", "9\n10\n")],
  ])("splice %s", (_name, text, range, lines, expected) => {
    expect(spliceHunk(text, range, lines)).toBe(expected);
  });

  it.each([
    ["still in place", "a\nb\nc\n", { newStart: 2, newCount: 2 }, ["b", "c"], true],
    ["moved by a line added above", "z\na\nb\nc\n", { newStart: 2, newCount: 2 }, ["b", "c"], false],
    ["running past the end", "a\nb\n", { newStart: 2, newCount: 2 }, ["b", "c"], false],
    ["empty new side after the last line", "a\nb\n", { newStart: 2, newCount: 0 }, [], true],
    ["empty new side of an emptied file", "", { newStart: 0, newCount: 0 }, [], true],
    ["a line at index 0 for +1,1", "x\n", { newStart: 1, newCount: 1 }, ["x"], true],
  ])("staleness: %s", (_name, text, range, expected, stands) => {
    expect(linesStand(text, range, expected)).toBe(stands);
  });

  it("finds a hunk stale once the branch changed under it, and a deleted file's hunk fine on empty content", () => {
    const ranges = hunkRanges(TWO_HUNKS);
    expect(hunkStillApplies(CURRENT.replace("TWO", "2"), TWO_HUNKS, ranges[0])).toBe(false);
    expect(hunkStillApplies(CURRENT.replace("TWO", "2"), TWO_HUNKS, ranges[1])).toBe(true);
    const emptied = normalizeDiffFile({ path: "e", hunks: [{ text: "@@ -1,2 +0,0 @@\n-a\n-b\n" }] });
    expect(hunkStillApplies("", emptied, hunkRanges(emptied)[0])).toBe(true);
  });
});
