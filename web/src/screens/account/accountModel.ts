import { providerLongName, providerShortName } from "../../core/usage";

/** The sign-in address: the first progress line that is a web address; later ones are ordinary lines. */
export function signInAddress(lines: string[]): string | null {
  return lines.find((line) => line.startsWith("http://") || line.startsWith("https://")) ?? null;
}

/**
 * A usage card's heading, each name said once: the longer name where it holds the short one ("Claude Code",
 * not "Claude Claude Code"), else the short name with the longer one beside it.
 */
export function providerHeading(provider: string): { name: string; detail: string | null } {
  const short = providerShortName(provider);
  const long = providerLongName(provider);
  if (!long.toLowerCase().includes(short.toLowerCase())) return { name: short, detail: long };
  return { name: long.charAt(0).toUpperCase() + long.slice(1), detail: null };
}
