/** The sign-in address: the first progress line that is a web address; later ones are ordinary lines. */
export function signInAddress(lines: string[]): string | null {
  return lines.find((line) => line.startsWith("http://") || line.startsWith("https://")) ?? null;
}
