// How the page names a model: the Agents screen's pickers and the Account screen's spend say it alike.

/** "claude-sonnet-4-5" reads "Claude Sonnet 4.5"; no model is the CLI's default. */
export function modelLabel(model: string | null | undefined): string {
  if (!model) return "the CLI's default model";
  if (/^gpt/i.test(model)) return `GPT${model.slice(3)}`;
  const words = model.split("-").map((part) => (part === "" || /^[0-9]/.test(part) ? part : part[0].toUpperCase() + part.slice(1)));
  // Numbers side by side are one version ("4-5" is 4.5); a date stamp stays a word of its own.
  const version = (part: string) => /^[0-9]+$/.test(part) && !DATE_STAMP.test(part);
  return words.map((word, index) => (index === 0 ? "" : version(words[index - 1]) && version(word) ? "." : " ") + word).join("");
}

const DATE_STAMP = /^[0-9]{8}$/;
