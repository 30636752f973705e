import { useContext } from "react";
import { DaemonContext, type DaemonClient } from "./daemonClient";

/** The engine client, or null outside its provider (screens say so instead of failing). */
export function useDaemonClient(): DaemonClient | null {
  return useContext(DaemonContext);
}
