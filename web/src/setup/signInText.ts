// Reading a sign-in pane's screen: its text, the link it shows and the question it asks.

/** The part of a terminal's active buffer that screen reading needs (xterm.js offers exactly this). */
export interface ScreenLine {
  isWrapped: boolean;
  translateToString(trimRight?: boolean): string;
  getCell(x: number): { getChars(): string } | undefined;
}

export interface ScreenLike {
  cols: number;
  buffer: { active: { length: number; viewportY?: number; getLine(y: number): ScreenLine | undefined } };
}

/** The screen as text; full rows and wrapped rows join the line above, so links broken at the edge come back whole. */
export function screenText(terminal: ScreenLike): string {
  const buffer = terminal.buffer.active;
  const top = buffer.viewportY ?? 0;
  const lines: string[] = [];
  let previousFull = false;
  for (let y = top; y < buffer.length; y++) {
    const row = buffer.getLine(y);
    if (!row) continue;
    const text = row.translateToString(true);
    if (lines.length > 0 && (row.isWrapped || previousFull)) lines[lines.length - 1] += text;
    else lines.push(text);
    const last = row.getCell(terminal.cols - 1)?.getChars() ?? "";
    previousFull = last !== "" && last !== " ";
  }
  return lines.join("\n").replace(/\n+$/, "");
}

export type SignInPrompt =
  | { kind: "choose"; question: string; choices: { n: string; label: string }[] }
  | { kind: "code"; prompt: string };

const CHOICE = /^(?:[❯>])?\s*(\d)[.)]\s+(.*\S)/;
const QUESTION = /(select|choose|pick|which|how do you|how would you).*(method|way|account|sign|log)/i;
const CODE = /paste.*code|enter.*code|authorization code|code here|code:\s*$/i;

export function parseSignInPrompt(text: string): SignInPrompt | null {
  const lines = text
    .split("\n")
    .map((line) => line.trim())
    .slice(-12);
  const choices: { n: string; label: string }[] = [];
  for (const line of lines) {
    const match = CHOICE.exec(line);
    if (!match) continue;
    const label = match[2].endsWith(")") && match[2].includes("(") ? match[2].slice(0, match[2].indexOf("(")).trimEnd() : match[2];
    choices.push({ n: match[1], label });
  }
  const question = [...lines].reverse().find((line) => QUESTION.test(line));
  if (choices.length >= 2 && question !== undefined) return { kind: "choose", question, choices };
  const code = [...lines].reverse().find((line) => CODE.test(line));
  return code === undefined ? null : { kind: "code", prompt: code };
}

const LINK = /https?:\/\/[^\s"'<>]+/g;

export function findSignInLink(text: string): string | null {
  const links = text.match(LINK);
  return links ? links[links.length - 1] : null;
}

/** Keeps the earlier link when the new one is a cut-off copy of it. */
export function mergeLink(before: string | null, found: string): string {
  return before !== null && before !== found && before.startsWith(found) ? before : found;
}
