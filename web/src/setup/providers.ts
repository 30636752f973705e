import { readStored, writeStored } from "../core/storage";

export const ONBOARDED_KEY = "vostrel.onboarded";

/** One row of the engine's GET /providers/installed answer. */
export interface ProviderRow {
  provider: string;
  name?: string;
  state?: string;
  path?: string | null;
  version?: string | null;
  signed_in?: boolean | null;
}

export interface Link {
  label: string;
  url: string;
}

export interface ProviderCopy {
  name: string;
  maker: string;
  blurb: string;
  installer: Link;
  license: Link;
  signin: string;
  account: string;
}

export const PROVIDER_CATALOG: Record<string, ProviderCopy> = {
  claude: {
    name: "Claude Code",
    maker: "Anthropic",
    blurb: "Anthropic's agent in the terminal, for the Claude models.",
    installer: { label: "claude.ai/install.sh", url: "https://claude.ai/install.sh" },
    license: { label: "Anthropic Commercial Terms of Service", url: "https://www.anthropic.com/legal/commercial-terms" },
    signin: "Claude",
    account: "your Claude subscription or Console account",
  },
  codex: {
    name: "Codex",
    maker: "OpenAI",
    blurb: "OpenAI's agent in the terminal, for the GPT models.",
    installer: { label: "github.com/openai/codex", url: "https://github.com/openai/codex#installing-and-running-codex-cli" },
    license: { label: "Apache License 2.0", url: "https://github.com/openai/codex/blob/main/LICENSE" },
    signin: "OpenAI",
    account: "your ChatGPT account",
  },
  opencode: {
    name: "OpenCode",
    maker: "Anomaly",
    blurb: "The open-source agent that runs on the models you bring.",
    installer: { label: "opencode.ai/install", url: "https://opencode.ai/install" },
    license: { label: "MIT License", url: "https://github.com/anomalyco/opencode/blob/dev/LICENSE" },
    signin: "OpenCode",
    account: "a model provider of your choice",
  },
  antigravity: {
    name: "Antigravity",
    maker: "Google",
    blurb: "Google's agent for the Gemini models.",
    installer: { label: "antigravity.google", url: "https://antigravity.google" },
    license: { label: "Google Antigravity Terms of Service", url: "https://antigravity.google/terms" },
    signin: "Google",
    account: "your Google account",
  },
};

export const PROVIDER_LABELS: Record<string, string> = {
  claude: "Claude",
  codex: "Codex",
  antigravity: "Gemini (Antigravity)",
  opencode: "OpenCode",
  native: "Local (native)",
  shell: "Shell",
  subagent: "Subagent",
};

export function providerCopy(row: ProviderRow): ProviderCopy {
  const known = Object.hasOwn(PROVIDER_CATALOG, row.provider) ? PROVIDER_CATALOG[row.provider] : undefined;
  if (known) return known;
  const name = row.name ?? row.provider;
  const none = { label: "", url: "" };
  return { name, maker: name, blurb: "", installer: none, license: none, signin: name, account: "its own account" };
}

export function providerSettingsNote(row: ProviderRow): string {
  const { name } = providerCopy(row);
  if (row.provider === "antigravity") return `${name} shares its settings with yours, in ~/.gemini.`;
  return `vostrel keeps its own copy of ${name}'s settings.`;
}

export function providerLabel(id: string): string {
  return Object.hasOwn(PROVIDER_LABELS, id) ? PROVIDER_LABELS[id] : id;
}

export const isInstalled = (row: ProviderRow): boolean => row.state === "installed" && Boolean(row.path);
export const isOff = (row: ProviderRow): boolean => row.state === "off";
export const isSignedIn = (row: ProviderRow): boolean => isInstalled(row) && row.signed_in === true;
export const needsSignIn = (row: ProviderRow): boolean => isInstalled(row) && row.signed_in !== true;
export const anySignedIn = (rows: readonly ProviderRow[] | null | undefined): boolean => (rows ?? []).some(isSignedIn);

export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export interface InstallEntry {
  status: "starting" | "running" | "done" | "failed";
  lines: string[];
  job?: string;
  error?: string;
}

export interface ProviderProblem {
  provider: string;
  kind: "signed_out" | "install_failed";
  text: string;
}

export function providerProblems(
  rows: readonly ProviderRow[] | null,
  installs: Readonly<Record<string, InstallEntry>>,
): ProviderProblem[] {
  const problems: ProviderProblem[] = [];
  for (const row of rows ?? []) {
    if (isInstalled(row) && row.signed_in === false) {
      problems.push({ provider: row.provider, kind: "signed_out", text: `${providerCopy(row).name} signed out` });
    }
  }
  for (const [provider, entry] of Object.entries(installs)) {
    if (entry.status !== "failed") continue;
    const row = rows?.find((r) => r.provider === provider) ?? { provider, name: provider };
    problems.push({ provider, kind: "install_failed", text: `${providerCopy(row).name} install failed` });
  }
  return problems;
}

export function isOnboarded(): boolean {
  return readStored(ONBOARDED_KEY) === "1";
}

export function markOnboarded(): void {
  writeStored(ONBOARDED_KEY, "1");
}
