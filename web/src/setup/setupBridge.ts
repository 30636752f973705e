import { base64ToBuffer, connectDaemon, type DaemonVersion } from "../core/bridge";
import { Channel, invoke } from "../platform";

export type InstallEvent = { kind: "data"; data: string } | { kind: "exit"; code: number };

export interface SetupBridge {
  detect: () => Promise<unknown>;
  connect: () => Promise<DaemonVersion>;
  install: () => Promise<unknown>;
  attach: (handlers: {
    onData: (bytes: Uint8Array) => void;
    onExit: (code: number) => void;
    onError: (text: string) => void;
  }) => { close: () => void };
}

export function createSetupBridge(): SetupBridge {
  return {
    detect: () => invoke("setup_detect"),
    connect: connectDaemon,
    install: () => invoke("setup_install_start"),
    attach: ({ onData, onExit, onError }) => {
      let open = true;
      const channel = new Channel<InstallEvent>((event) => {
        if (!open) return;
        if (event.kind === "data") onData(new Uint8Array(base64ToBuffer(event.data)));
        else if (event.kind === "exit") onExit(event.code);
      });
      invoke("setup_install_attach", { channel }).catch((reason: unknown) => {
        if (open) onError(String(reason));
      });
      return {
        close: () => {
          open = false;
          channel.release();
        },
      };
    },
  };
}
