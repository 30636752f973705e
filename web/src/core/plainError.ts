const HINT_WORD = String.raw`\b(?:run|with|see|start)`;
const PARENTHESISED_HINT = new RegExp(String.raw`\s*\((?:or\s+)?${HINT_WORD}\s+` + "`[^`]*`" + String.raw`[^)]*\)`, "g");
const INLINE_HINT = new RegExp(String.raw`[:;,]?\s*(?:or\s+)?${HINT_WORD}\s+` + "`[^`]*`", "g");
const BACKQUOTED = new RegExp(String.raw`\s*[:;,]?\s*` + "`[^`]*`", "g");
const TOOL_CLAUSE = /:\s*\b(?:vostrel|uv|npm|brew|claude|codex|agy|opencode|pip|apt|sudo)\b[^.;]*$/;

/** Turns an engine or desktop failure text into a plain sentence: command hints and tool clauses go. */
export function plainError(text: string): string {
  let result = text
    .replace(PARENTHESISED_HINT, "")
    .replace(INLINE_HINT, "")
    .replace(BACKQUOTED, "");
  const clause = TOOL_CLAUSE.exec(result);
  if (clause) result = result.slice(0, clause.index);
  result = result
    .replace(/\s+([.,;:])/g, "$1")
    .replace(/\s{2,}/g, " ")
    .replace(/[:;,\s]+$/, "")
    .trim();
  if (result !== "" && !/[.!?]$/.test(result)) result += ".";
  return result;
}
