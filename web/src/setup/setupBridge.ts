import { base64ToBuffer, connectDaemon, type DaemonVersion } from "../core/bridge";
import { Channel, invoke } from "../platform";

export type InstallEvent = { kind: "data"; data: string } | { kind: "exit"; code: number };

export interface ToolInfo {
  name: string;
  required: boolean;
  path: string | null;
  version: string | null;
}

export interface SetupReport {
  os: string;
  tools: ToolInfo[];
  homebrew: string | null;
  claude_signin: "signed_in" | "environment_key" | "signed_out" | "unknown" | null;
}

export interface InstallHandlers {
  onData: (bytes: Uint8Array) => void;
  onExit: (code: number) => void;
  onError: (text: string) => void;
}

export interface SetupBridge {
  detect: () => Promise<SetupReport>;
  connect: () => Promise<DaemonVersion>;
  install: () => Promise<unknown>;
  attach: (handlers: InstallHandlers) => { close: () => void };
}

export function createSetupBridge(): SetupBridge {
  return {
    detect: () => invoke("setup_detect") as Promise<SetupReport>,
    connect: connectDaemon,
    install: () => invoke("setup_install_start"),
    attach: ({ onData, onExit, onError }) => {
      let closed = false;
      const channel = new Channel<InstallEvent>((event) => {
        if (closed) return;
        if (event.kind === "data") onData(new Uint8Array(base64ToBuffer(event.data)));
        else onExit((event as { code: number }).code);
      });
      invoke("setup_install_attach", { channel }).catch((reason: unknown) => {
        if (!closed) onError(String(reason));
      });
      return {
        close: () => {
          closed = true;
          channel.release();
        },
      };
    },
  };
}
