import { homedir } from "node:os";
import { isObject, type JsonObject } from "../json.js";
import { notFound, type Router, type RouteRequest } from "../router.js";
import type { Terminal } from "../terminals.js";
import { body, listOf, optionalText, PROVIDER_IDS, requiredText, type Engine } from "./context.js";

const COMMANDS: Record<string, string> = { claude: "claude", codex: "codex", antigravity: "agy", opencode: "opencode" };

// A sign-in as the providers' own CLIs run it: a method to choose, a link, then a code to paste. Like
// theirs, it redraws the screen once the method is chosen, so the menu is gone when the link shows.
function loginScript(provider: string): string {
  return [
    "printf 'Select a sign-in method:\\n\\n \\342\\235\\257 1. Browser (recommended)\\n   2. Device code\\n\\n'",
    "read choice",
    `printf '\\033[2J\\033[H\\nOpen this link in your browser to sign in:\\nhttps://auth.standin.test/${provider}/oauth/authorize?state=standin\\n\\nPaste code here if prompted > '`,
    "read code",
    "printf '\\nSigned in.\\n'",
    "sleep 2",
  ].join("; ");
}

export function providerRoutes(router: Router, engine: Engine): void {
  const { world, terminals } = engine;

  const rowOf = (request: RouteRequest): JsonObject => {
    const id = request.params.provider;
    let row = world.providers.find((r) => r.provider === id);
    if (!row && PROVIDER_IDS.includes(id)) {
      row = { provider: id, name: id, state: "missing", path: null, version: null, signed_in: null };
      world.providers.push(row);
    }
    if (!row) throw notFound(`no provider ${id}`);
    return row;
  };
  // A provider signed in no longer holds back sessions with its sign-in item.
  const signedIn = (provider: string) => {
    const keep = (items: JsonObject[]) => items.filter((item) => !(item.kind === "signin" && item.provider === provider));
    world.preflight[provider] = keep(listOf(world.preflight[provider]));
    for (const session of world.sessions) if (Array.isArray(session.preflight)) session.preflight = keep(listOf(session.preflight));
    const loginPath = `/v1/providers/${provider}/login`;
    world.inbox = world.inbox.filter((item) => !(item.kind === "credentials" && isObject(item.action) && item.action.path === loginPath));
  };
  const changed = (row: JsonObject) => world.emit("provider.changed", { provider: row.provider ?? null, state: row.state ?? null });

  router.add("GET", "/v1/providers/installed", () => world.providers);

  router.add("POST", "/v1/providers/:provider/install", (request) => {
    const row = rowOf(request);
    const name = String(row.name ?? row.provider);
    const version = typeof row.latest === "string" ? row.latest : "1.0.0";
    const command = COMMANDS[String(row.provider)] ?? String(row.provider);
    const job = engine.jobs.start(
      "provider.install",
      { steps: [`Downloading the ${name} installer`, `Running the ${name} installer`, `Installed ${command} ${version}`] },
      () => {
        Object.assign(row, { state: "installed", path: `${homedir()}/.local/bin/${command}`, version, installed_here: true, signed_in: false });
        changed(row);
        return { provider: row.provider ?? null, path: row.path ?? null, version };
      },
    );
    return { job };
  });

  router.add("DELETE", "/v1/providers/:provider", (request) => {
    const row = rowOf(request);
    Object.assign(row, { state: "off", path: null, version: null, signed_in: null, installed_here: false });
    changed(row);
    return {};
  });

  router.add("POST", "/v1/providers/:provider/logout", (request) => {
    const row = rowOf(request);
    row.signed_in = false;
    changed(row);
    return {};
  });

  router.add("POST", "/v1/providers/:provider/use-mine", (request) => {
    const row = rowOf(request);
    Object.assign(row, { state: "installed", path: requiredText(body(request), "path"), installed_here: false });
    changed(row);
    return {};
  });

  router.add("POST", "/v1/providers/:provider/login", (request) => {
    const row = rowOf(request);
    const terminal = terminals.open("login", homedir(), loginScript(String(row.provider)), String(row.provider));
    return terminals.answer(terminal);
  });

  const preflightOf = (request: RouteRequest) => listOf(world.preflight[request.params.provider]);
  router.add("GET", "/v1/providers/:provider/preflight", preflightOf);
  router.add("POST", "/v1/providers/:provider/preflight", preflightOf);
  router.add("POST", "/v1/providers/:provider/preflight/:item", (request) => {
    const items = preflightOf(request);
    const remaining = items.filter((item) => item.id !== request.params.item);
    if (remaining.length === items.length) throw notFound(`no preflight item ${request.params.item}`);
    world.preflight[request.params.provider] = remaining;
    return remaining;
  });

  router.add("POST", "/v1/terminals/shell", (request) => {
    const cwd = optionalText(body(request), "cwd") ?? homedir();
    const shell = process.env.SHELL || "/bin/sh";
    return terminals.answer(terminals.open("shell", cwd, undefined), shell);
  });

  const terminalOf = (request: RouteRequest): Terminal => {
    const terminal = terminals.get(request.params.id);
    if (!terminal) throw notFound(`no terminal ${request.params.id}`);
    return terminal;
  };

  router.add("POST", "/v1/terminals/:id/input", (request) => {
    const terminal = terminalOf(request);
    const b = body(request);
    terminals.input(terminal, typeof b.text === "string" ? b.text : "", b.submit !== false);
    // The method choice, then the code: the sign-in is done once the code went in.
    if (terminal.kind === "login" && terminal.inputs.length >= 2) {
      const row = world.providers.find((r) => r.provider === terminal.provider);
      if (row && row.signed_in !== true) {
        row.signed_in = true;
        signedIn(String(row.provider));
        changed(row);
      }
    }
    return {};
  });

  router.add("DELETE", "/v1/terminals/:id", (request) => {
    if (!terminals.close(request.params.id)) throw notFound(`no terminal ${request.params.id}`);
    return {};
  });
}
