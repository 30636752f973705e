import type { Json, JsonObject } from "./json.js";

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra: JsonObject = {},
  ) {
    super(message);
  }

  get body(): JsonObject {
    return { error: { code: this.code, message: this.message }, ...this.extra };
  }
}

export class Reply {
  constructor(
    readonly status: number,
    readonly body: Json | undefined,
  ) {}
}

export interface RouteRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  body: Json | undefined;
  params: Record<string, string>;
}

export type Handler = (request: RouteRequest) => Json | Reply;

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
}

export const notFound = (what: string) => new HttpError(404, "not_found", what);

export class Router {
  private routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method, parts: pattern.split("/"), handler });
    return this;
  }

  handle(request: Omit<RouteRequest, "params">): Reply {
    const segments = request.path.split("/");
    let pathKnown = false;
    for (const route of this.routes) {
      const params = matchParts(route.parts, segments);
      if (!params) continue;
      pathKnown = true;
      if (route.method !== request.method) continue;
      const result = route.handler({ ...request, params });
      return result instanceof Reply ? result : new Reply(200, result);
    }
    if (pathKnown) throw new HttpError(405, "method_not_allowed", `${request.method} is not allowed on ${request.path}`);
    throw notFound(`no route ${request.method} ${request.path}`);
  }
}

function matchParts(parts: string[], segments: string[]): Record<string, string> | null {
  if (parts.length !== segments.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (part.startsWith(":")) {
      if (segments[i] === "") return null;
      try {
        params[part.slice(1)] = decodeURIComponent(segments[i]);
      } catch {
        return null;
      }
    } else if (part !== segments[i]) return null;
  }
  return params;
}
