// CSI (with intermediates), OSC (ended by BEL or ST), two-byte escapes, and carriage returns.
// eslint-disable-next-line no-control-regex
const TERMINAL_CONTROLS = /\x1b\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]|\x1b\][\s\S]*?(?:\x07|\x1b\\)|\x1b[\x40-\x5a\x5c-\x5f]|\r/g;

/** Terminal output bytes as plain text: colours, titles, cursor moves and CRs removed. */
export function terminalText(bytes: Uint8Array): string {
  return new TextDecoder("utf-8").decode(bytes).replace(TERMINAL_CONTROLS, "");
}

/** The last 50 non-empty trimmed lines of a text. */
export function lastLogLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .slice(-50);
}
