// Which card the agent surface shows in place of (or above) the live pane, and why.
import { providerLabel } from "../core/status";
import type { PtyViews } from "./PtyViewProvider";
import type { ViewState } from "./TerminalView";

export interface SurfaceAgent {
  id: string;
  provider: string;
  status: string;
  locked?: string;
  window: string | null;
  tmux_server: string | null;
  reported?: boolean;
}

export type CardKind = "failed" | "ended" | "starting" | "disconnected" | "none";

export interface SurfaceCard {
  kind: CardKind;
  title: string;
  explanation: string | null;
  locked: boolean;
  unshowable: boolean;
}

const OVER = new Set(["paused", "done", "failed", "exited"]);

export function agentIsOver(agent: SurfaceAgent, alive: boolean | undefined): boolean {
  return alive === false || OVER.has(agent.status);
}

export function surfaceNames(agent: SurfaceAgent | null): { P: string; p: string } {
  return agent ? { P: providerLabel(agent.provider), p: providerLabel(agent.provider) } : { P: "The session", p: "the session" };
}

export function unshowableReason(views: PtyViews | null, agent: SurfaceAgent | null, main: ViewState | null): string | null {
  if (!views) return "Sessions show in the vostrel app, through its own tmux: a browser tab can't show this pane.";
  if (views.status.kind === "unusable") return views.status.message;
  if (agent && !agent.window) return "The engine names no tmux window for it.";
  if (main?.kind === "error") return main.message;
  return null;
}

export interface CardInput {
  agent: SurfaceAgent | null;
  alive: boolean | undefined;
  sessionStatus: string | null;
  credentials: { detail?: string } | null;
  main: ViewState | null;
  unshowable: string | null;
}

function card(kind: CardKind, title = "", explanation: string | null = null, extra: Partial<SurfaceCard> = {}): SurfaceCard {
  return { kind, title, explanation, locked: false, unshowable: false, ...extra };
}

export function surfaceCard({ agent, alive, sessionStatus, credentials, main, unshowable }: CardInput): SurfaceCard {
  const { P } = surfaceNames(agent);
  if (!agent) {
    if (sessionStatus === "failed") return card("failed", `${P} failed`, "Its supervisor stopped with an error.");
    return card("ended", sessionStatus === "paused" ? `${P} is paused` : `${P} isn't running`);
  }
  if (agent.locked) {
    return card("ended", `Locked by ${agent.locked}`, "Another identity holds this session; its conversation isn't shown here.", {
      locked: true,
    });
  }
  if (agent.status === "failed") {
    const detail = credentials?.detail;
    return card("failed", `${P} stopped`, detail ? `Its credentials need attention: ${detail}` : "Its credentials need attention.");
  }
  if (agent.status === "starting" && (main === null || main.kind === "connecting")) return card("starting");
  if (agentIsOver(agent, alive)) {
    const title = agent.status === "paused" ? `${P} is paused` : agent.status === "done" ? `${P} finished` : `${P} ended`;
    return card("ended", title, agent.status === "done" ? "It reported its result." : null);
  }
  if (unshowable !== null) return card("failed", `${P} can't be shown`, unshowable, { unshowable: true });
  if (main?.kind === "closed") return card("disconnected");
  return card("none");
}

/** Whether what the ended agent left on its screen can be offered, and whether it shows at first. */
export function leftScreen(
  agent: SurfaceAgent | null,
  alive: boolean | undefined,
  shown: SurfaceCard,
  views: PtyViews | null,
): { available: boolean; byDefault: boolean } {
  const available =
    agent !== null &&
    shown.kind !== "none" &&
    shown.kind !== "starting" &&
    !shown.locked &&
    Boolean(agent.window) &&
    views?.status.kind === "ready" &&
    agentIsOver(agent, alive);
  const byDefault = agent !== null && (agent.status === "done" || (agent.status === "idle" && agent.reported === true));
  return { available, byDefault };
}
