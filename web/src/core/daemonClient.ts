import { createContext, useContext } from "react";

export { plainError } from "./plainError";

export type JsonObject = Record<string, unknown>;
type QueryValue = string | number | boolean | null | undefined;
export type Query = Record<string, QueryValue>;
/** What the client reads of an answer: a fetch `Response`, or the desktop relay's lighter answer. */
export interface DaemonAnswer {
  status: number;
  statusText: string;
  json(): Promise<unknown>;
}
export type FetchFunction = (input: string, init?: RequestInit) => Promise<DaemonAnswer>;

export const PROVIDER_IDS = ["claude", "codex", "antigravity", "opencode"] as const;

export interface Meta {
  api_version: string;
  engine_version: string;
  pid: number;
  db_path: string;
  tmux: unknown;
  airgap: boolean;
}

export interface Repo {
  repo_root: string;
  name: string;
  [field: string]: unknown;
}

export interface Session {
  id: string;
  status: string;
  created_at?: number;
  status_since?: number;
  name?: string;
  [field: string]: unknown;
}

export interface Agent {
  id: string;
  status?: string;
  parent_id?: string | null;
  [field: string]: unknown;
}

export interface Workspace {
  id: string;
  path?: string;
  agents?: Agent[];
  [field: string]: unknown;
}

export interface InboxItem {
  id: string;
  kind?: string;
  workspace_id?: string;
  agent_id?: string;
  [field: string]: unknown;
}

export interface JobAnswer {
  job: string;
  [field: string]: unknown;
}

export interface PreflightAction {
  name?: string;
  method?: string;
  path?: string;
  body?: JsonObject;
}

export interface PreflightItem {
  id?: string;
  kind?: string;
  title?: string;
  provider?: string;
  action?: PreflightAction;
  label?: string;
  done: boolean;
  key_name?: string;
  [field: string]: unknown;
}

export interface Preflight {
  provider: string;
  ok: boolean;
  items: PreflightItem[];
}

export class DaemonError extends Error {
  readonly code: string;
  readonly status: number;
  readonly conflict?: JsonObject;
  readonly preflight?: Preflight;
  readonly reasons?: unknown[];

  constructor(
    code: string,
    message: string,
    status: number,
    extra: { conflict?: JsonObject; preflight?: Preflight; reasons?: unknown[] } = {},
  ) {
    super(message);
    this.name = "DaemonError";
    this.code = code;
    this.status = status;
    if (extra.conflict) this.conflict = extra.conflict;
    if (extra.preflight) this.preflight = extra.preflight;
    if (extra.reasons) this.reasons = extra.reasons;
  }
}

const KEY_ACTION_PATH = /^\/v1\/keys\/([A-Z][A-Z0-9_]*)$/;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function normalizePreflight(value: unknown, provider = ""): unknown {
  if (!Array.isArray(value)) return value;
  const first = value[0] as { provider?: unknown } | undefined;
  const items = value.map((raw) => {
    const item: PreflightItem = { ...(isObject(raw) ? raw : {}), label: undefined, done: false };
    item.label = item.title;
    const action = item.action;
    const match = action?.path ? KEY_ACTION_PATH.exec(action.path) : null;
    if (item.kind === "key" && action?.name === "set_key" && match) item.key_name = match[1];
    else delete item.key_name;
    return item;
  });
  const named = provider || (typeof first?.provider === "string" ? first.provider : "");
  return { provider: named, ok: value.length === 0, items } satisfies Preflight;
}

/** Form encoding: space as "+", everything but letters, digits and `*-._` percent-encoded. */
export function encodeQuery(query: Query = {}): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) {
    if (value === null || value === undefined || value === "") continue;
    params.append(name, String(value));
  }
  return params.toString();
}

const segment = encodeURIComponent;

function errorFromAnswer(status: number, statusText: string, value: unknown): DaemonError {
  const body = isObject(value) ? value : {};
  if (isObject(body.conflict)) {
    return new DaemonError("conflict", String(body.conflict.message ?? ""), status, { conflict: body.conflict });
  }
  const error = isObject(body.error) ? body.error : undefined;
  if (Array.isArray(body.preflight)) {
    const preflight = normalizePreflight(body.preflight) as Preflight;
    const message =
      typeof error?.message === "string" ? error.message : `${preflight.provider} needs setting up first`;
    return new DaemonError("preflight", message, status, { preflight });
  }
  const code = typeof error?.code === "string" ? error.code : "http";
  const message = typeof error?.message === "string" ? error.message : statusText;
  return new DaemonError(code, message, status, Array.isArray(body.reasons) ? { reasons: body.reasons } : {});
}

const ACTION_METHODS = new Set(["GET", "PUT", "POST", "PATCH", "DELETE"]);

/**
 * A preflight action comes from the engine's answer: run it only as a plain method on one of the
 * engine's own routes, never on another host or outside /v1/.
 */
export function checkedAction(action: PreflightAction): { method: string; path: string } | { refused: string } {
  const method = (action.method ?? "").toUpperCase();
  const path = action.path ?? "";
  const refused = { refused: `the engine asked for an action this app won't run: ${action.method ?? "no method"} ${path || "no path"}` };
  if (!ACTION_METHODS.has(method)) return refused;
  const [route, ...query] = path.split("?");
  if (!/^\/v1\/[^\\#%\s:]*$/.test(route) || route.includes("//") || /[#\s]/.test(query.join("?"))) return refused;
  if (route.split("/").some((part) => part === ".." || part === ".")) return refused;
  return { method, path };
}

function failureMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export class DaemonClient {
  readonly baseUrl: string;
  readonly token: string;
  readonly fetchImpl: FetchFunction;

  constructor(options: { baseUrl: string; token: string; fetch?: FetchFunction }) {
    this.baseUrl = options.baseUrl.replace(/\/+$/, "");
    this.token = options.token;
    this.fetchImpl = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  url(path: string, query?: Query): string {
    const encoded = encodeQuery(query);
    return `${this.baseUrl}/v1${path}${encoded ? `?${encoded}` : ""}`;
  }

  sessionPath(id: string): string {
    return `/sessions/${segment(id)}`;
  }

  workspacePath(id: string): string {
    return `/workspaces/${segment(id)}`;
  }

  async request<T = unknown>(address: string, options: RequestInit = {}): Promise<T> {
    const headers = new Headers(options.headers);
    headers.set("Authorization", `Bearer ${this.token}`);
    headers.set("Accept", "application/json");
    let response: DaemonAnswer;
    try {
      response = await this.fetchImpl(address, { ...options, headers });
    } catch (reason) {
      throw new DaemonError("unreachable", failureMessage(reason), 0);
    }
    let value: unknown;
    try {
      value = await response.json();
    } catch {
      value = undefined;
    }
    if (response.status >= 200 && response.status <= 299) return value as T;
    throw errorFromAnswer(response.status, response.statusText, value);
  }

  private send<T>(method: string, address: string, body: unknown): Promise<T> {
    const init: RequestInit = { method, headers: { "Content-Type": "application/json" } };
    if (body !== undefined) init.body = JSON.stringify(body);
    else if (method === "POST") init.body = "{}";
    return this.request<T>(address, init);
  }

  get<T = unknown>(path: string, query?: Query): Promise<T> {
    return this.request<T>(this.url(path, query));
  }

  post<T = unknown>(path: string, body?: unknown): Promise<T> {
    return this.send<T>("POST", this.url(path), body);
  }

  put<T = unknown>(path: string, body?: unknown): Promise<T> {
    return this.send<T>("PUT", this.url(path), body);
  }

  patch<T = unknown>(path: string, body?: unknown): Promise<T> {
    return this.send<T>("PATCH", this.url(path), body);
  }

  delete<T = unknown>(path: string, body?: unknown): Promise<T> {
    return this.send<T>("DELETE", this.url(path), body);
  }

  eventsUrl(since: number, repo?: string | null): string {
    const address = this.url("/events", { since, repo });
    return address.replace(/^[a-z][a-z0-9+.-]*:/i, (scheme) => (scheme.toLowerCase() === "https:" ? "wss:" : "ws:"));
  }

  // Engine and diagnostics
  meta() { return this.get<Meta>("/meta"); }
  doctor(repo?: string) { return this.get<JsonObject>("/doctor", { repo }); }
  debug() { return this.get<{ staff?: boolean; enabled?: boolean }>("/debug"); }
  setDebug(enabled: boolean) { return this.put<{ staff?: boolean; enabled?: boolean }>("/debug", { enabled }); }
  debugLog(entry: { source: string; level: string; message: string; detail?: unknown }) {
    return this.post("/debug/log", entry);
  }
  upgradeEngine() { return this.post<JobAnswer>("/engine/upgrade", {}); }
  setupCodexHook() { return this.post<JobAnswer>("/setup/codex-hook", {}); }

  // Repositories, sessions, snapshot, goal and inbox
  repos() { return this.get<Repo[]>("/repos"); }
  cloneRepo(url: string, parentDir: string) { return this.post<JobAnswer>("/repos/clone", { url, parent_dir: parentDir }); }
  openRepo(path: string) { return this.post<Repo>("/repos/open", { path }); }
  sessions(repo?: string) { return this.get<Session[]>("/sessions", { repo }); }
  startSession(body: JsonObject) {
    const defined = Object.fromEntries(Object.entries(body).filter(([, value]) => value !== undefined));
    return this.post<JsonObject>("/sessions", defined);
  }
  continueSession(id: string) { return this.post<JsonObject>(`${this.sessionPath(id)}/continue`, {}); }
  renameSession(id: string, name: string) { return this.post(`${this.sessionPath(id)}/rename`, { name }); }
  pauseSession(id: string) { return this.post<JsonObject>(`${this.sessionPath(id)}/pause`, {}); }
  closeSession(id: string) { return this.post(`${this.sessionPath(id)}/close`, {}); }
  handover(id: string, body: { to: string; note?: string }) { return this.post<JsonObject>(`${this.sessionPath(id)}/handover`, body); }
  transfer(id: string, body: { target_path: string; branch?: string }) { return this.post<JobAnswer>(`${this.sessionPath(id)}/transfer`, body); }
  prReadiness(id: string) { return this.get<JsonObject>(`${this.sessionPath(id)}/pr/readiness`); }
  sessionDiff(id: string) { return this.get<JsonObject>(`${this.sessionPath(id)}/diff`); }
  prDraft(id: string) { return this.get<JsonObject>(`${this.sessionPath(id)}/pr/draft`); }
  sessionFile(id: string, path: string) { return this.get<JsonObject>(`${this.sessionPath(id)}/file`, { path }); }
  putSessionFile(id: string, body: { path: string; content: string; base?: string }) { return this.put(`${this.sessionPath(id)}/file`, body); }
  deleteSessionFile(id: string, body: { path: string; base?: string }) { return this.delete(`${this.sessionPath(id)}/file`, body); }
  openSessionPr(id: string, body: JsonObject = {}) { return this.post<JobAnswer>(`${this.sessionPath(id)}/pr`, body); }
  snapshot(repo?: string) { return this.get<Workspace[]>("/snapshot", { repo }); }
  goal(repo: string, root: string) { return this.get<JsonObject>("/goal", { repo, root }); }
  setGoalEnabled(root: string, enabled: boolean) { return this.post("/goal/enabled", { root, enabled }); }
  inbox(repo?: string) { return this.get<InboxItem[]>("/inbox", { repo }); }
  inboxAction(id: string, action: string, body: JsonObject = {}) { return this.post(`/inbox/${segment(id)}/${segment(action)}`, body); }

  // Agents and workspaces
  agent(id: string) { return this.get<Agent>(`/agents/${segment(id)}`); }
  message(id: string, text: string) { return this.post(`/agents/${segment(id)}/message`, { text }); }
  close(id: string) { return this.post<JsonObject>(`/agents/${segment(id)}/close`, {}); }
  kill(id: string) { return this.post<JsonObject>(`/agents/${segment(id)}/kill`, {}); }
  rewind(id: string, body: { to: number; profile?: string; note?: string }) { return this.post<JobAnswer>(`/agents/${segment(id)}/rewind`, body); }
  diff(id: string) { return this.get<JsonObject>(`${this.workspacePath(id)}/diff`); }
  readFile(id: string, path: string) { return this.get<JsonObject>(`${this.workspacePath(id)}/file`, { path }); }
  editFile(id: string, body: JsonObject) { return this.put(`${this.workspacePath(id)}/file`, body); }
  review(id: string, body: JsonObject = {}) { return this.post(`${this.workspacePath(id)}/review`, body); }
  merge(id: string, body: JsonObject = {}) { return this.post(`${this.workspacePath(id)}/merge`, body); }
  sync(id: string, body: JsonObject = {}) { return this.post(`${this.workspacePath(id)}/sync`, body); }
  pr(id: string, body: JsonObject = {}) { return this.post(`${this.workspacePath(id)}/pr`, body); }
  remove(id: string, body: JsonObject = {}) { return this.post(`${this.workspacePath(id)}/remove`, body); }

  // Providers, keys and terminals
  async preflight(provider: string, repo?: string, context?: JsonObject): Promise<Preflight> {
    const path = `/providers/${segment(provider)}/preflight`;
    const answer = context?.repo && context?.profile ? await this.post(path, context) : await this.get(path, { repo });
    return normalizePreflight(answer, provider) as Preflight;
  }
  async settlePreflight(provider: string, itemId: string, action: PreflightAction | null | undefined, repo?: string): Promise<unknown> {
    if (action?.name === "check") return this.preflight(provider, repo, action.body);
    if (action) {
      const checked = checkedAction(action);
      if ("refused" in checked) throw new DaemonError("bad_action", checked.refused, 0);
      const relative = checked.path.replace(/^\/v1(?=\/)/, "");
      await this.request(this.url(relative), {
        method: checked.method,
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ ...(action.body ?? {}), accept: true }),
      });
      return this.preflight(provider, repo);
    }
    return this.post(`/providers/${segment(provider)}/preflight/${segment(itemId)}`, { accept: true });
  }
  providersInstalled() { return this.get<JsonObject[]>("/providers/installed"); }
  installProvider(provider: string) { return this.post<JobAnswer>(`/providers/${segment(provider)}/install`, {}); }
  removeProvider(provider: string) { return this.delete(`/providers/${segment(provider)}`, {}); }
  signOutProvider(provider: string) { return this.post(`/providers/${segment(provider)}/logout`, {}); }
  pickProviderInstall(provider: string, path: string) { return this.post(`/providers/${segment(provider)}/use-mine`, { path }); }
  providerLogin(provider: string, method?: string, restart = false, context: JsonObject = {}) {
    const body: JsonObject = { ...context };
    if (method) body.method = method;
    if (restart) body.restart = true;
    return this.post<{ terminal: string; server?: string; target: string }>(`/providers/${segment(provider)}/login`, body);
  }
  terminalInput(id: string, text: string, submit = true) {
    return this.post(`/terminals/${segment(id)}/input`, submit ? { text } : { text, submit: false });
  }
  openShell(cwd: string) { return this.post<{ terminal: string; server?: string; target: string; shell: string }>("/terminals/shell", { cwd }); }
  closeTerminal(id: string) { return this.delete(`/terminals/${segment(id)}`, {}); }
  putKey(name: string, value: string, repo?: string) { return this.put(`/keys/${segment(name)}`, repo ? { value, repo } : { value }); }
  setKey(name: string, repo?: string) { return this.post(`/keys/${segment(name)}/set`, repo ? { repo } : {}); }

  // Knowledge
  decisions(repo?: string) { return this.get<JsonObject>("/decisions", { repo }); }
  recordDecision(body: JsonObject) { return this.post<JsonObject>("/decisions", body); }
  kbSources(repo?: string) { return this.get<JsonObject>("/kb/sources", { repo }); }
  kbSearch(repo: string | undefined, q: string) { return this.get<JsonObject[]>("/kb/search", { repo, q }); }
  private kbAddress(path: string, repo: string | undefined): string {
    return `${this.url(path)}?repo=${segment(repo ?? "")}`;
  }
  addKbSource(repo: string | undefined, path: string, isPrivate = false) {
    return this.send<JsonObject>("POST", this.kbAddress("/kb/sources", repo), isPrivate ? { path, private: true } : { path });
  }
  removeKbSource(repo: string | undefined, id: string) {
    return this.send<JsonObject>("DELETE", this.kbAddress(`/kb/sources/${segment(id)}`, repo), {});
  }
  syncKbSource(repo: string | undefined, id: string) {
    return this.send<JsonObject>("POST", this.kbAddress(`/kb/sources/${segment(id)}/sync`, repo), {});
  }

  // Configuration, profiles and routing
  config(repo?: string) { return this.get<JsonObject>("/config", { repo }); }
  patchConfig(body: JsonObject) { return this.patch<{ updated: string[]; path: string }>("/config", body); }
  userSettings() { return this.get<JsonObject>("/user-settings"); }
  patchUserSettings(body: JsonObject) { return this.patch<JsonObject>("/user-settings", body); }
  profiles(repo?: string) { return this.get<JsonObject[]>("/profiles", { repo }); }
  profile(name: string, repo?: string) { return this.get<JsonObject>(`/profiles/${segment(name)}`, { repo }); }
  createProfile(body: JsonObject) { return this.post("/profiles", body); }
  rulePacks(repo?: string) { return this.get<JsonObject>("/rules", { repo }); }
  routing(repo?: string, options: { scope?: string; learned?: boolean } = {}) {
    return this.get<JsonObject>("/routing", { repo, scope: options.scope, learned: options.learned === false ? 0 : undefined });
  }
  putRouting(body: JsonObject) { return this.put("/routing", body); }

  // Permissions
  changePermissions(body: JsonObject) { return this.post("/permissions", body); }
  permissions() { return this.get<JsonObject>("/permissions"); }
  permissionReport(days?: number) {
    return this.request<JsonObject>(days ? `${this.url("/permissions/report")}?days=${days}` : this.url("/permissions/report"));
  }
  setPermissionPreset(preset: string) { return this.put("/permissions/preset", { preset }); }
  setPermissionGroups(groups: JsonObject) { return this.put("/permissions/groups", { groups }); }
  setPermissionUnmatched(value: unknown) { return this.patch("/permissions", { unmatched: value }); }
  createPermissionRule(body: JsonObject) { return this.post<{ id: string }>("/permissions/rules", body); }
  updatePermissionRule(id: string, body: JsonObject) { return this.put(`/permissions/rules/${segment(id)}`, body); }
  deletePermissionRule(id: string) { return this.delete(`/permissions/rules/${segment(id)}`, {}); }
  addPermissionException(id: string, body: { kind: string; match: string; match_type: string }) {
    return this.post(`/permissions/rules/${segment(id)}/exceptions`, body);
  }
  createSavedAction(body: JsonObject) { return this.post("/permissions/saved", body); }
  updateSavedAction(id: string, body: JsonObject) { return this.put<JsonObject>(`/permissions/saved/${segment(id)}`, body); }
  deleteSavedAction(id: string) { return this.delete(`/permissions/saved/${segment(id)}`, {}); }
  permissionAsks(repo?: string) { return this.get<JsonObject[]>("/permissions/asks", { repo }); }
  decidePermissionAsks(body: JsonObject) { return this.post<JsonObject>("/permissions/asks/decide", body); }
  permissionAllowAllPlan(repo?: string, forever = false) {
    return this.get<JsonObject>("/permissions/asks/plan", { repo, forever: forever ? 1 : undefined });
  }
  permissionAllowAll(repo?: string, forever = false) { return this.post("/permissions/asks/allow-all", { repo, forever }); }
  permissionUnblock(repo?: string, forever = false) { return this.post("/permissions/asks/unblock", { repo, forever }); }
  orgPermissions() { return this.get<JsonObject>("/org-permissions"); }
  assignOrgRole(body: JsonObject) { return this.put("/org-permissions/role-assignment", body); }
  saveOrgApprovalPolicy(body: JsonObject) { return this.put<JsonObject>("/org-permissions/policy", body); }

  // Account and usage
  account(repo?: string) { return this.get<JsonObject>("/account", { repo }); }
  accountLogin(device = false, restart = false) {
    return this.post<JobAnswer>("/account/login", restart ? { device, restart: true } : { device });
  }
  accountLogout() { return this.post("/account/logout", {}); }
  switchOrg(org: string) { return this.post("/account/switch-org", { org }); }
  cost(repo?: string, days?: number) { return this.get<JsonObject>("/cost", { repo, days }); }
  usage() { return this.get<JsonObject>("/usage"); }
}

export const DaemonContext = createContext<DaemonClient | null>(null);

export function useDaemon(): DaemonClient {
  const client = useContext(DaemonContext);
  if (!client) throw new Error("useDaemon needs a <DaemonContext.Provider>");
  return client;
}
