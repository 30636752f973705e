// The session diff as the review sheet edits it: files, hunk ranges and the splice of a hunk's new side.

export interface DiffFileAnswer {
  path: string;
  old_path?: string | null;
  status?: string;
  binary?: boolean;
  hunks?: { text: string }[];
}

export interface DiffAnswer {
  branch?: string;
  base?: string;
  files?: DiffFileAnswer[];
}

export type FileStatus = "added" | "deleted" | "renamed" | "modified";

export interface DiffFile {
  path: string;
  oldPath: string | null;
  status: FileStatus;
  lines: string[];
  added: number;
  removed: number;
  binary: boolean;
  orphan?: boolean;
}

export interface HunkRange {
  header: string;
  start: number;
  end: number;
  newStart: number;
  newCount: number;
}

const STATUS_LETTERS: Record<string, FileStatus> = { A: "added", D: "deleted", R: "renamed" };

/** Each hunk is split on its own: joining them first would put an empty line between hunks. */
export function hunkLines(hunks: { text: string }[]): string[] {
  const lines: string[] = [];
  for (const hunk of hunks) {
    const own = String(hunk.text ?? "").split("\n");
    if (own.length > 0 && own[own.length - 1] === "") own.pop();
    lines.push(...own);
  }
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

export function normalizeDiffFile(file: DiffFileAnswer): DiffFile {
  const lines = hunkLines(Array.isArray(file.hunks) ? file.hunks : []);
  return {
    path: file.path,
    oldPath: file.old_path ?? null,
    status: STATUS_LETTERS[String(file.status ?? "").charAt(0)] ?? "modified",
    lines,
    added: lines.filter((line) => line.startsWith("+")).length,
    removed: lines.filter((line) => line.startsWith("-")).length,
    binary: file.binary === true,
  };
}

const NEW_SIDE = /\+(\d+)(?:,(\d+))?/;

export function hunkRanges(file: Pick<DiffFile, "lines">): HunkRange[] {
  const starts: number[] = [];
  file.lines.forEach((line, index) => {
    if (line.startsWith("@@")) starts.push(index);
  });
  return starts.map((start, i) => {
    const header = file.lines[start];
    const match = NEW_SIDE.exec(header);
    return {
      header,
      start,
      end: starts[i + 1] ?? file.lines.length,
      newStart: match ? Number(match[1]) : 1,
      newCount: match ? (match[2] === undefined ? 1 : Number(match[2])) : 0,
    };
  });
}

export function hunkNewSide(file: Pick<DiffFile, "lines">, range: HunkRange): string[] {
  return file.lines
    .slice(range.start + 1, range.end)
    .filter((line) => !line.startsWith("-") && !line.startsWith("\\"))
    .map((line) => line.slice(1));
}

/**
 * Where a hunk's new side begins, 0-based. An empty new side (`+N,0`) sits after line N, so it is
 * edited at index N; any other side begins at line N.
 */
export function newSideIndex(range: Pick<HunkRange, "newStart" | "newCount">): number {
  return Math.max(0, range.newCount === 0 ? range.newStart : range.newStart - 1);
}

function splitText(text: string): { lines: string[]; finalNewline: boolean } {
  const finalNewline = text.endsWith("\n");
  const body = finalNewline ? text.slice(0, -1) : text;
  return { lines: text === "" ? [] : body.split("\n"), finalNewline };
}

export function spliceHunk(text: string, range: Pick<HunkRange, "newStart" | "newCount">, newLines: string[]): string {
  const { lines, finalNewline } = splitText(text);
  lines.splice(newSideIndex(range), range.newCount, ...newLines);
  const joined = lines.join("\n");
  return finalNewline ? `${joined}\n` : joined;
}

/** Whether `expected` still stands where the range puts its new side in `text`. */
export function linesStand(text: string, range: Pick<HunkRange, "newStart" | "newCount">, expected: string[]): boolean {
  const { lines } = splitText(text);
  const at = newSideIndex(range);
  if (expected.length > 0 && at + expected.length > lines.length) return false;
  return expected.every((line, i) => lines[at + i] === line);
}

export function hunkStillApplies(text: string, file: Pick<DiffFile, "lines">, range: HunkRange): boolean {
  return linesStand(text, range, hunkNewSide(file, range));
}
