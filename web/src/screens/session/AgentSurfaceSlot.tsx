import type { Agent, InboxItem } from "../../core/daemonClient";
import { PreflightPanel } from "../../core/PreflightPanel";
import type { ResumeState } from "../../core/resume";
import { agentStatus } from "../../core/status";
import { BUTTON_CLASS, CARD_CLASS } from "../../core/uiClasses";

export interface AgentSurfaceProps {
  repo: string;
  agent: Agent | null;
  alive: boolean | undefined;
  sessionStatus: string | null;
  credentials: InboxItem | null;
  recovery: ResumeState;
}

/**
 * Where the agent's live terminal goes. Until the terminal views are placed here, this shows the
 * agent's state card with the session's recovery (continue, its preflight and notice).
 */
export function AgentSurfaceSlot({ repo, agent, alive, sessionStatus, credentials, recovery }: AgentSurfaceProps) {
  const look = agent ? agentStatus(agent, null, alive) : null;
  const ended = !agent || alive === false || sessionStatus === "paused" || sessionStatus === "failed";
  return (
    <div data-testid="agent-surface" className="flex h-full items-start justify-center overflow-auto p-s4">
      <div className={`${CARD_CLASS} flex w-full max-w-xl flex-col gap-3 p-s3`}>
        <p className="text-sm text-ink-2">
          {agent ? (
            <>
              <span className="font-mono text-ink">{agent.id}</span> · {look?.label}
            </>
          ) : (
            "This session has no agent running."
          )}
        </p>
        {credentials && typeof credentials.detail === "string" && <p className="text-sm text-sap">{credentials.detail}</p>}
        {ended && !recovery.preflight && (
          <div>
            <button type="button" className={BUTTON_CLASS} disabled={recovery.busy} onClick={() => void recovery.resume()}>
              Continue
            </button>
          </div>
        )}
        {recovery.preflight && (
          <PreflightPanel
            preflight={recovery.preflight}
            onRefresh={recovery.setPreflight}
            onLaunch={() => void recovery.resume()}
            launchLabel="Continue"
            repo={repo}
          />
        )}
        {recovery.notice && <p className={`text-sm ${recovery.notice.failed ? "text-sap" : "text-ink-2"}`}>{recovery.notice.text}</p>}
      </div>
    </div>
  );
}
