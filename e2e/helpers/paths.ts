import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const webDist = join(repoRoot, "web", "dist");
export const driverBinary = process.env.VOSTREL_DRIVER ?? join(repoRoot, "build", "vostrel-driver");
export const standinBin = join(repoRoot, "standin-engine", "bin");
export const standinScenarios = join(repoRoot, "standin-engine", "scenarios");
export const artifacts = join(repoRoot, "e2e", "artifacts");
export const chromiumBinary = process.env.CHROMIUM ?? "/usr/bin/chromium";
