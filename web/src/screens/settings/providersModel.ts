import type { ProviderRow } from "../../setup/providers";

export type ProviderRowState = "signed_in" | "signed_out" | "unknown" | "not_installed" | "off";

export function providerRowState(row: ProviderRow): ProviderRowState {
  if (row.state === "installed" && row.path) {
    if (row.signed_in === true) return "signed_in";
    if (row.signed_in === false) return "signed_out";
    return "unknown";
  }
  return row.state === "off" ? "off" : "not_installed";
}

export const ROW_STATES: Record<ProviderRowState, { dot: string; label: string; help: string }> = {
  signed_in: { dot: "bg-pass", label: "Signed in", help: "Your account is connected." },
  signed_out: { dot: "bg-sap", label: "Not signed in", help: "Sign in with your account to use this provider. Continue in your browser." },
  unknown: { dot: "bg-ink-3", label: "Sign-in not checked", help: "We couldn't confirm your sign-in. Sign in to connect your account." },
  not_installed: { dot: "bg-ink-3", label: "Not installed", help: "Install this provider, then sign in with your account." },
  off: { dot: "bg-ink-3", label: "Removed from vostrel", help: "Connect to use this provider in vostrel again." },
};

const KEY_LABELS: Record<string, string> = {
  ANTHROPIC_API_KEY: "Anthropic API key",
  OPENAI_API_KEY: "OpenAI API key",
  GEMINI_API_KEY: "Gemini API key",
  GOOGLE_API_KEY: "Google API key",
};

export const keyLabel = (name: string) => KEY_LABELS[name] ?? "Custom API key";

export const isKeyName = (text: string) => /^[A-Z][A-Z0-9_]{2,}$/.test(text.trim());

export interface ApiKey {
  name: string;
  set: boolean;
  last4: string;
}

export function readKeys(source: unknown): ApiKey[] {
  if (!Array.isArray(source)) return [];
  return source
    .filter((entry): entry is Record<string, unknown> => Boolean(entry) && typeof entry === "object" && typeof entry.name === "string")
    .map((entry) => ({ name: String(entry.name), set: entry.set === true, last4: typeof entry.last4 === "string" ? entry.last4 : "" }));
}
