import { readStored, writeStored } from "../core/storage";

export const ONBOARDED_KEY = "vostrel.onboarded";

export interface ProviderRow {
  provider: string;
  name?: string;
  state?: string;
  path?: string | null;
  version?: string | null;
  signed_in?: boolean;
}

export function isOnboarded(): boolean {
  return readStored(ONBOARDED_KEY) === "1";
}

export function markOnboarded(): void {
  writeStored(ONBOARDED_KEY, "1");
}

export function hasReadyProvider(rows: ProviderRow[] | null | undefined): boolean {
  return (rows ?? []).some((row) => row.state === "installed" && Boolean(row.path) && row.signed_in === true);
}
