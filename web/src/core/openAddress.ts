/** Whether an address from the engine may be handed to the browser: http(s) and nothing else. */
export function isWebAddress(url: unknown): url is string {
  return typeof url === "string" && /^https?:\/\/[^\s/]+\S*$/i.test(url);
}

/** Opens an engine address only when it is http(s); anything else is refused before the opener. */
export async function openSafe(openUrl: (url: string) => Promise<void>, url: unknown): Promise<void> {
  if (!isWebAddress(url)) throw new Error(`not a web address: ${String(url)}`);
  await openUrl(url);
}
