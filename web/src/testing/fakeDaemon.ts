// A DaemonClient over an in-memory route table, for page tests.
import { DaemonClient } from "../core/daemonClient";

export type RouteAnswer = { status?: number; body?: unknown } | (() => Promise<{ status?: number; body?: unknown }>);

export interface FakeDaemon {
  client: DaemonClient;
  /** "GET /v1/sessions?repo=%2Fr" → answer; the query-less key matches any query. */
  routes: Map<string, RouteAnswer>;
  requests: string[];
  /** Every request with its JSON body (undefined when it had none). */
  calls: { key: string; body: unknown }[];
}

export function fakeDaemon(routes: Record<string, RouteAnswer> = {}): FakeDaemon {
  const table = new Map(Object.entries(routes));
  const requests: string[] = [];
  const calls: { key: string; body: unknown }[] = [];
  const client = new DaemonClient({
    baseUrl: "http://daemon.invalid",
    token: "",
    fetch: async (input, init) => {
      const url = new URL(input);
      const method = init?.method ?? "GET";
      const key = `${method} ${url.pathname}${url.search}`;
      requests.push(key);
      calls.push({ key, body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined });
      const answer = table.get(key) ?? table.get(`${method} ${url.pathname}`);
      if (!answer) return new Response(JSON.stringify({ error: { code: "not_found", message: `no route ${key}` } }), { status: 404 });
      const { status = 200, body } = typeof answer === "function" ? await answer() : answer;
      return new Response(body === undefined ? null : JSON.stringify(body), { status });
    },
  });
  return { client, routes: table, requests, calls };
}
