import { createHash } from "node:crypto";
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

// The app's own policy, so an inline script or a stray origin fails here as it would in the window.
const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*";

/** The policy with the hash of index.html's one start-up script (`<script data-csp-hash>`), as the app serves it. */
async function policyFor(root: string): Promise<string> {
  const page = await readFile(join(root, "index.html"), "utf8");
  const script = /<script data-csp-hash>([\s\S]*?)<\/script>/.exec(page)?.[1];
  if (script === undefined) return POLICY;
  return `${POLICY}; script-src 'self' 'sha256-${createHash("sha256").update(script).digest("base64")}'`;
}

export interface StaticSite {
  url: string;
  close(): Promise<void>;
}

export async function serveDist(root: string): Promise<StaticSite> {
  const policy = await policyFor(root);
  const server: Server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": policy });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
