import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DaemonContext, type InboxItem, type Workspace } from "../../core/daemonClient";
import type { AskGroup } from "../../core/permissions";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { LONGEST_WAIT_MS } from "../../core/afterInbox";
import { inboxItemKey } from "../../core/inboxItems";
import { settleWithoutWindow } from "../../testing/teardown";
import { CHANGED_TEXT, useGrowingCount, useInboxActions, usePermissionAsks } from "./hooks";
import { buildSections, credentialsProvider, describeItem, detailLine, inboxLede, leadingCards, permissionParts, resumesText } from "./inboxModel";
import { InboxScreen } from "./InboxScreen";

const REPO = "/home/u/shop";
const WORKSPACES = [
  { id: "w1", branch: "feat/cart", agents: [{ id: "S", status: "processing" }, { id: "W", parent_id: "S", status: "processing", profile: "coder" }] },
];

describe("inbox items", () => {
  it.each([
    [{ kind: "proposed_checks", detail: "npm test\n\n  \n" }, "Proposes a check command for the repo (below)"],
    [{ kind: "proposed_checks", detail: "a\nb" }, "Proposes 2 check commands for the repo (below)"],
    [{ kind: "review", reason: "to review" }, "Branch ready to review"],
    [{ kind: "review", reason: "behind main" }, "Branch behind main"],
    [{ kind: "permission", permission: { tool: "Bash", target: "rm -rf x" } }, "Asks to run Bash: rm -rf x"],
    [{ kind: "permission", detail: "  Allow it? " }, "Allow it?"],
    [{ kind: "credentials", detail: "agy needs you" }, "Gemini (Antigravity) needs a sign-in"],
    [{ kind: "mystery", reason: "engine text" }, "engine text"],
  ])("%o reads %s", (fields, headline) => {
    expect(describeItem({ id: "x", ...fields })).toBe(headline);
  });

  it("finds the provider of a sign-in from its route, its detail, the agent, then claude", () => {
    expect(credentialsProvider({ id: "x", action: { path: "/v1/providers/codex/login" } })).toBe("codex");
    expect(credentialsProvider({ id: "x", detail: "agy token expired" })).toBe("antigravity");
    expect(credentialsProvider({ id: "x", detail: "expired" }, "opencode")).toBe("opencode");
    expect(credentialsProvider({ id: "x", detail: "expired" }, "nobody")).toBe("claude");
  });

  it.each([
    ["a review whose headline holds the reason", { kind: "review", reason: "has changes requested" }, null],
    ["a review ready to review", { kind: "review", reason: "to review" }, null],
    ["an item whose headline is its reason", { kind: "mystery", reason: "engine text" }, null],
    ["a question with a reason of its own", { kind: "question", reason: "Which port?" }, "Which port?"],
    ["an item with a detail", { kind: "review", reason: "behind main", detail: "3 commits behind" }, "3 commits behind"],
  ])("gives %s the detail line %j", (_what, fields, line) => {
    expect(detailLine({ id: "x", ...fields })?.text ?? null).toBe(line);
  });

  it.each([
    ["before the first answer", { synced: false, failed: false, count: 0, sessions: 0 }, null],
    ["before the first answer, the load failed", { synced: false, failed: true, count: 0, sessions: 0 }, null],
    ["an empty inbox", { synced: true, failed: false, count: 0, sessions: 0 }, "Nothing waits on you."],
    ["an empty inbox whose refresh failed", { synced: true, failed: true, count: 0, sessions: 0 }, null],
    ["one card", { synced: true, failed: false, count: 1, sessions: 1 }, /^1 waiting across 1 session\. /],
    ["cards in two sessions", { synced: true, failed: true, count: 3, sessions: 2 }, /^3 waiting across 2 sessions\. /],
  ])("leads the Inbox %s with %s", (_when, state, lede) => {
    const shown = inboxLede(state);
    if (lede instanceof RegExp) expect(shown).toMatch(lede);
    else expect(shown).toBe(lede);
  });

  it("shows an org notice without detail with no detail line", () => {
    expect(detailLine({ id: "n", kind: "org_notice", reason: "x" })).toBeNull();
    expect(detailLine({ id: "n", kind: "org_notice", detail: "admins" })?.text).toBe("from your org's admins");
  });

  it("groups by session in first-item order and shows one card per key", () => {
    const items: InboxItem[] = [
      { id: "1", kind: "org_notice", notice_id: "n1", reason: "hello" },
      { id: "2", kind: "question", agent_id: "W", workspace_id: "w1" },
      { id: "3", kind: "question", agent_id: "W", workspace_id: "w1", reason: "dup" },
      { id: "4", kind: "setup", fix: "codex_hook_trust" },
      { id: "5", kind: "plan", agent_id: "ghost", workspace_id: "w9" },
    ];
    const sections = buildSections(items, {
      workspaces: WORKSPACES,
      hidden: {},
      find: (root: string) => (root === "S" ? { id: "S", name: "Checkout" } : null),
      repoOf: () => REPO,
      repos: [{ repo_root: REPO, name: "shop" }],
    } as never);
    expect(sections.map((s) => [s.key, s.title, s.subtitle, s.items.map((i) => i.id)])).toEqual([
      ["org", "Your org", null, ["1"]],
      ["S", "Checkout", "S · shop", ["2"]],
      ["setup", "Setup", "vostrel on this computer", ["4"]],
      ["ws:w9", "w9", "not in a session shown here", ["5"]],
    ]);
  });

  it.each<[string, number, number[]]>([
    ["all fit", 5, [2, 3]],
    ["cut inside a section", 3, [2, 1]],
    ["cut at a section's end", 2, [2]],
    ["nothing", 0, []],
  ])("leading cards: %s", (_what, limit, counts) => {
    const section = (key: string, n: number) => ({ key, title: key, subtitle: null, root: null, repo: null, items: Array.from({ length: n }, (_, i) => ({ id: `${key}${i}` })) });
    const sections = [section("a", 2), section("b", 3)];
    const cut = leadingCards(sections, limit);
    expect(cut.map((s) => s.items.length)).toEqual(counts);
    expect(cut.flatMap((s) => s.items)).toEqual(sections.flatMap((s) => s.items).slice(0, limit));
    if (limit >= 5) expect(cut).toBe(sections);
  });

  it.each([
    [{ permission: { tool: "Bash", target: "ls" } }, { lead: "Bash", code: "ls", whole: "Bash: ls" }],
    [{ permission: { wording: "╭──\n│ box\n Run this? \n$ rm x\n" } }, { lead: "Run this?", code: "rm x", whole: "╭──\n│ box\n Run this? \n$ rm x" }],
    [{ permission: { wording: "Go on?\n$ rm x", choices: [{ choice: "yes_once" }] } }, { lead: null, code: null, whole: "Go on?\n$ rm x" }],
  ])("permission parts of %o", (fields, parts) => {
    expect(permissionParts({ id: "p", kind: "permission", ...fields })).toEqual(parts);
  });
});

describe("work that outlives the inbox", () => {
  const plan: InboxItem = { id: "1", kind: "plan", agent_id: "W", workspace_id: "w1", detail: "step 1" };
  // Each case starts work whose answer is held, unmounts, and answers with the environment gone.
  const cases: [string, (client: ReturnType<typeof fakeDaemon>["client"]) => () => Promise<unknown>][] = [
    [
      "the ask groups' load",
      (client) => {
        const store = createAppStore();
        const hook = renderHook(() => usePermissionAsks(client, []), {
          wrapper: ({ children }) => <StoreContext.Provider value={store}>{children}</StoreContext.Provider>,
        });
        const loading = hook.result.current.reload();
        hook.unmount();
        return () => loading;
      },
    ],
    [
      "an item's action",
      (client) => {
        const hook = renderHook(() => useInboxActions(client, async () => {}, [plan]));
        let acting!: Promise<void>;
        act(() => void (acting = hook.result.current.run(plan, "approve")));
        hook.unmount();
        return () => acting;
      },
    ],
  ];
  it.each(cases)("%s sets no state once unmounted", async (_name, start) => {
    let answer!: () => void;
    const held = () => new Promise<{ body: unknown }>((resolve) => (answer = () => resolve({ body: [] })));
    const daemon = fakeDaemon({ "GET /v1/permissions/asks": held, "POST /v1/inbox/W/approve": held });
    const settled = start(daemon.client);
    await waitFor(() => expect(answer).toBeTypeOf("function"));
    expect(await settleWithoutWindow(() => (answer(), settled()))).toBeNull();
  });
});

describe("useGrowingCount", () => {
  it("waits for entries, then grows a step per commit until it shows all, and all from then on", async () => {
    const seen: number[] = [];
    const { result, rerender } = renderHook(({ total }) => {
      const shown = useGrowingCount(total, 2, 3);
      seen.push(shown);
      return shown;
    }, { initialProps: { total: 0 } });
    await act(async () => {});
    expect(result.current).toBe(2);
    rerender({ total: 7 });
    await waitFor(() => expect(result.current).toBe(Infinity));
    expect([...new Set(seen)]).toEqual([2, 5, Infinity]);
    rerender({ total: 30 });
    expect(result.current).toBe(Infinity);
  });

  // Frames drawn by hand: how far it grows depends on the frames drawn, not on how many a busy machine
  // manages within a wait.
  it("grows only while more is wanted, and goes on from where it stopped", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    try {
      const drawFrame = () =>
        act(async () => {
          vi.advanceTimersToNextFrame();
          await vi.advanceTimersByTimeAsync(0);
        });
      const idle = () => act(() => vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS));
      const { result, rerender } = renderHook(({ more }) => useGrowingCount(300, 2, 3, more), { initialProps: { more: false } });
      await idle();
      expect(result.current).toBe(2);
      rerender({ more: true });
      for (let frame = 0; frame < 3 && result.current === 2; frame++) await drawFrame();
      const stopped = result.current;
      expect(stopped).toBeGreaterThan(2);
      expect(stopped).toBeLessThan(Infinity);
      rerender({ more: false });
      await idle();
      expect(result.current).toBe(stopped);
      rerender({ more: true });
      for (let frame = 0; frame < 200 && result.current !== Infinity; frame++) await drawFrame();
      expect(result.current).toBe(Infinity);
    } finally {
      vi.useRealTimers();
    }
  });
});

const scope = (value: string, pattern: string, label: string, level: string | null = null) => ({ value, pattern, label, level });

function askGroup(fields: Partial<AskGroup> = {}): AskGroup {
  return {
    key: "g1",
    title: "Allow npm commands?",
    kind: "bash",
    repo: REPO,
    scopes: [scope("exact", "npm test", "This command only · npm test"), scope("general", "npm *", "Commands starting with npm"), scope("repository", "*", "Any command in the repository")],
    general: scope("general", "npm *", "Commands starting with npm"),
    modes: ["deny", "once", "session", "timed", "forever"],
    items: [
      { agent_id: "W", request_id: "r1", exact: "npm test", worker: "coder", waiting_since: Date.now() / 1000 - 300, summary: "run tests", reason: "" },
      { agent_id: "W", request_id: "r2", exact: "npm run lint", worker: "coder", waiting_since: Date.now() / 1000, summary: "lint", reason: "" },
    ],
    ...fields,
  };
}

function mountInbox(inbox: InboxItem[], routes: Record<string, RouteAnswer> = {}, workspaces: Workspace[] = WORKSPACES) {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: [{ repo_root: REPO, name: "shop" }] },
    "GET /v1/sessions": { body: [{ id: "S", name: "Checkout", status: "processing" }] },
    "GET /v1/permissions/asks": { body: [] },
    ...routes,
  });
  const store = createAppStore();
  store.dispatch({ type: "snapshot", workspaces, inbox });
  let refreshes = 0;
  const view = render(
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <InboxScreen client={daemon.client} refresh={async () => void refreshes++} openUrl={async () => {}} onOpenRule={() => {}} />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  return { daemon, store, view, refreshes: () => refreshes };
}

// A long queue grows by a step per frame. Each step is waited for on its own, so a machine too busy to
// draw eight frames within one wait still passes, and a step that never comes still fails.
async function untilEveryCard(length: number) {
  for (let shown = (await screen.findAllByTestId("inbox-card")).length; shown < length; ) {
    const before = shown;
    await waitFor(() => expect(screen.getAllByTestId("inbox-card").length).toBeGreaterThan(before));
    shown = screen.getAllByTestId("inbox-card").length;
  }
  expect(screen.getAllByTestId("inbox-card")).toHaveLength(length);
}

describe("InboxScreen", () => {
  it.each([
    ["BUDGET_ALERT", "Budget alert", "Budget alert"],
    ["quota-warning", "Quota warning", "Quota warning"],
    ["merge_failed", "Merge failed", "merge"],
  ])("names a %s card in words: %s, tagged %s", async (kind, title, tag) => {
    mountInbox([{ id: "1", kind, agent_id: "W", workspace_id: "w1", reason: "over the monthly budget" }]);
    const card = await screen.findByRole("article", { name: title });
    expect(card.querySelector("span.uppercase")?.textContent).toBe(tag);
  });

  it("shows the all-clear card when nothing waits", async () => {
    mountInbox([]);
    expect(await screen.findByTestId("all-clear")).toBeTruthy();
    expect(screen.getByText("Nothing waits on you.")).toBeTruthy();
  });

  it("says nothing reassuring while the inbox loads or beside a failed load", async () => {
    const daemon = fakeDaemon({ "GET /v1/repos": { body: [] }, "GET /v1/sessions": { body: [] }, "GET /v1/permissions/asks": { body: [] } });
    const store = createAppStore();
    render(
      <StoreContext.Provider value={store}>
        <DaemonContext.Provider value={daemon.client}>
          <SessionsProvider client={daemon.client}>
            <InboxScreen client={daemon.client} refresh={async () => {}} openUrl={async () => {}} />
          </SessionsProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>,
    );
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(screen.queryByText("Nothing waits on you.")).toBeNull();
    act(() => store.dispatch({ type: "snapshot", workspaces: [], inbox: [] }));
    act(() => store.dispatch({ type: "error", message: "The engine stopped answering." }));
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.queryByText("Nothing waits on you.")).toBeNull();
    expect(screen.queryByTestId("all-clear")).toBeNull();
  });

  it("posts an action once while it is in flight and hides the card on success", async () => {
    let release!: () => void;
    const pending = new Promise<void>((r) => (release = r));
    const { daemon } = mountInbox([{ id: "1", kind: "org_notice", notice_id: "n/1", reason: "Policy" }], {
      "POST /v1/inbox/n%2F1/read": async () => {
        await pending;
        return { body: {} };
      },
    });
    const button = await screen.findByRole("button", { name: "Mark read" });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(true));
    release();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Mark read" })).toBeNull());
    expect(daemon.requests.filter((r) => r.startsWith("POST"))).toEqual(["POST /v1/inbox/n%2F1/read"]);
  });

  it.each([
    ["detail", { detail: "step 1\nstep 2" }],
    ["digest", { permission: { request_id: "q", digest: "d2" } }],
    ["presence", null],
  ])("refuses to post an item whose %s changed while the user decided", async (_what, change) => {
    const daemon = fakeDaemon({ "POST /v1/inbox/W/approve": { body: {} } });
    const shown: InboxItem = { id: "1", kind: "plan", agent_id: "W", workspace_id: "w1", detail: "step 1", permission: { request_id: "q", digest: "d1" } };
    const hook = renderHook(({ items }) => useInboxActions(daemon.client, async () => {}, items), { initialProps: { items: [shown] } });
    hook.rerender({ items: change ? [{ ...shown, ...change }] : [] });
    await act(() => hook.result.current.run(shown, "approve", { feedback: "" }));
    expect(hook.result.current.notes.get(inboxItemKey(shown))).toEqual({ text: CHANGED_TEXT, failed: true });
    expect(daemon.requests).toEqual([]);
  });

  it("keeps a settled item hidden until the engine gives a new list, which shows it again if still listed", () => {
    const daemon = fakeDaemon({});
    const plan: InboxItem = { id: "1", kind: "plan", agent_id: "W", workspace_id: "w1", detail: "step 1" };
    const first = [plan];
    const hook = renderHook(({ items }) => useInboxActions(daemon.client, async () => {}, items), { initialProps: { items: first } });
    act(() => hook.result.current.settle(plan));
    const key = inboxItemKey(plan);
    expect(hook.result.current.hidden.has(key)).toBe(true);
    hook.rerender({ items: first });
    expect(hook.result.current.hidden.has(key)).toBe(true);
    hook.rerender({ items: [{ ...plan }] });
    expect(hook.result.current.hidden.has(key)).toBe(false);
  });

  it("keeps a failed action's card with the error", async () => {
    mountInbox([{ id: "1", kind: "proposed_checks", agent_id: "W", workspace_id: "w1", detail: "npm test" }], {
      "POST /v1/inbox/W/accept": { status: 500, body: { error: { code: "boom", message: "engine said no" } } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Accept" }));
    expect((await screen.findByRole("alert")).textContent).toContain("engine said no");
    expect(screen.getByTestId("inbox-card")).toBeTruthy();
  });

  it("counts the cards it shows: two items of one key are one card", async () => {
    mountInbox([
      { id: "1", kind: "question", agent_id: "W", workspace_id: "w1" },
      { id: "2", kind: "question", agent_id: "W", workspace_id: "w1", reason: "again" },
      { id: "3", kind: "org_notice", notice_id: "n1", reason: "hello" },
    ]);
    await waitFor(() => expect(screen.getAllByTestId("inbox-card")).toHaveLength(2));
    expect(screen.getByText(/^2 waiting across 1 session\./)).toBeTruthy();
  });

  it("shows a hook-held permission only among the asks and counts it once", async () => {
    const held: InboxItem = { id: "p", kind: "permission", agent_id: "W", workspace_id: "w1", permission: { via: "hook", request_id: "r1", target: "npm test" } };
    mountInbox([held], { "GET /v1/permissions/asks": { body: [askGroup()] } });
    expect(await screen.findByTestId("stall-notice")).toBeTruthy();
    await waitFor(() => expect(screen.getAllByTestId("permission-card")).toHaveLength(1));
    expect(screen.getByText(/^1 waiting across/)).toBeTruthy();
    expect(screen.getByTestId("stall-notice").textContent).toContain("1 worker waiting · 2 requests in 1 item");
  });

  it("answers a terminal permission with the chosen choice and its digest", async () => {
    const item: InboxItem = {
      id: "p", kind: "permission", agent_id: "W", workspace_id: "w1",
      permission: { request_id: "q9", digest: "d1", target: "rm x", choices: [{ choice: "deny" }, { choice: "yes_once" }, { choice: "yes_session", label: "Yes, for the session" }] },
    };
    const { daemon } = mountInbox([item], { "POST /v1/inbox/W/permission": { body: {} } });
    const card = await screen.findByTestId("permission-card");
    fireEvent.click(within(card).getByRole("button", { name: "Allow" }));
    await waitFor(() => expect(daemon.calls.find((c) => c.key === "POST /v1/inbox/W/permission")?.body).toEqual({ request: "q9", digest: "d1", choice: "yes_session" }));
  });

  it("sends a permission in the agent's window to its window", async () => {
    const item: InboxItem = { id: "p", kind: "permission", agent_id: "W", workspace_id: "w1", permission: { terminal: "It asks in its TUI", wording: "Proceed?" } };
    mountInbox([item]);
    const card = await screen.findByTestId("permission-card");
    expect(card.dataset.source).toBe("window");
    expect(within(card).getByTestId("permission-terminal").textContent).toContain("Answer in the agent’s window");
    expect(within(card).queryByRole("group", { name: "Decision" })).toBeNull();
  });
});

describe("ask groups", () => {
  it("starts on the first scope within the rule's limit, refuses a duration over the cap and allows one as long as it", async () => {
    const group = askGroup({ rule: "r7", limits: { life: "time", minutes: 10, max_scope: "npm test" } });
    const { daemon } = mountInbox([], {
      "GET /v1/permissions/asks": { body: [group] },
      "POST /v1/permissions/asks/decide": { body: { mode: "timed", resumed: group.items, stopped: [], skipped: [] } },
    });
    const select = (await screen.findByRole("combobox", { name: "Approval scope" })) as HTMLSelectElement;
    expect(select.value).toBe("exact");
    expect(screen.getByTestId("permission-why").textContent).toContain("Your rule asks: approvals last up to 10 minutes · within npm test.");
    fireEvent.click(screen.getByRole("button", { name: "More ways to allow" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /For 10 minutes/ }));
    fireEvent.change(screen.getByRole("spinbutton", { name: "Approval duration" }), { target: { value: "15" } });
    fireEvent.click(screen.getByRole("button", { name: "Allow for 15 minutes" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Your rule lets an approval last up to 10 minutes.");
    expect(daemon.requests.some((r) => r.startsWith("POST"))).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "More ways to allow" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /For 15 minutes/ }));
    fireEvent.change(screen.getByRole("spinbutton", { name: "Approval duration" }), { target: { value: "10" } });
    fireEvent.click(screen.getByRole("button", { name: "Allow for 10 minutes" }));
    await waitFor(() => expect(daemon.calls.filter((c) => c.key.startsWith("POST")).map((c) => c.body)).toEqual([{ key: "g1", scope: "exact", mode: "timed", minutes: 10 }]));
  });

  it("saves \"Always for …\" as the same group override Settings sends, then allows the waiting requests", async () => {
    const items = askGroup().items.map((item) => ({ ...item, reason: "the shell/dev-tools baseline is ask" }));
    const group = askGroup({ items });
    const { daemon } = mountInbox([], {
      "GET /v1/permissions/asks": { body: [group] },
      "PUT /v1/permissions/groups": { body: {} },
      "POST /v1/permissions/asks/decide": { body: { mode: "once", resumed: items, stopped: [], skipped: [] } },
    });
    expect((await screen.findByTestId("permission-why")).textContent).toContain("Shell › Dev tools is set to ask.");
    fireEvent.click(screen.getByRole("button", { name: "More ways to allow" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Always for Shell › Dev tools/ }));
    expect((await screen.findByTestId("permission-resolution")).textContent).toContain("Always allowed: Shell › Dev tools. Saved as an override in Settings › Permissions.");
    expect(daemon.calls.filter((c) => c.key.startsWith("P")).map((c) => [c.key, c.body])).toEqual([
      ["PUT /v1/permissions/groups", { groups: { shell: { subcategories: { "dev-tools": "allow" } } } }],
      ["POST /v1/permissions/asks/decide", { key: "g1", scope: "general", mode: "once" }],
    ]);
  });

  it("counts what the exact scope resumes and suggests the general one", async () => {
    mountInbox([], { "GET /v1/permissions/asks": { body: [askGroup()] } });
    const resume = await screen.findByTestId("ask-resume");
    expect(resume.textContent).toBe("This grant resumes all 2 requests (1 worker).");
    fireEvent.click(screen.getByRole("button", { name: "Narrow to this request" }));
    expect(resume.textContent).toBe("This grant resumes 1 request of 2 (1 worker). Choose “Commands starting with npm” to resume the other 1 in this item with one grant.");
  });

  it("says the one request a grant resumes as one", async () => {
    mountInbox([], { "GET /v1/permissions/asks": { body: [askGroup({ items: [askGroup().items[0]] })] } });
    expect((await screen.findByTestId("ask-resume")).textContent).toBe("This grant resumes the 1 request (1 worker).");
  });

  it.each([
    [2, 2, "all 2 requests"],
    [1, 1, "the 1 request"],
    [1, 3, "1 request of 3"],
    [2, 3, "2 requests of 3"],
  ])("a grant resuming %i of %i resumes %j", (resumed, total, text) => {
    expect(resumesText(resumed, total)).toBe(text);
  });

  it("offers no scope or Allow menu on a blocked group", async () => {
    mountInbox([], { "GET /v1/permissions/asks": { body: [askGroup({ blocked: true, rule: "deny1" })] } });
    const card = await screen.findByTestId("permission-card");
    expect(within(card).queryByRole("combobox")).toBeNull();
    expect(within(card).queryByRole("button", { name: "Allow" })).toBeNull();
    expect(within(card).getByRole("button", { name: "Change the rule that blocks this" })).toBeTruthy();
  });

  it("reloads the ask groups after a new list's cards are drawn, once for a burst of lists", async () => {
    const first: InboxItem = { id: "1", kind: "question", agent_id: "W", workspace_id: "w1", reason: "first" };
    const { daemon, store } = mountInbox([first]);
    const asksLoaded = () => daemon.requests.filter((r) => r === "GET /v1/permissions/asks").length;
    await waitFor(() => expect(asksLoaded()).toBe(1));
    const frames: FrameRequestCallback[] = [];
    const frame = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    for (const n of [2, 3, 4]) {
      const items = [first, { id: String(n), kind: "note", agent_id: "W", workspace_id: `w${n}`, reason: `item ${n}` }];
      act(() => store.dispatch({ type: "inbox", inbox: items }));
    }
    expect(screen.getByText("item 4")).toBeTruthy();
    expect(asksLoaded()).toBe(1);
    await act(async () => {
      for (const callback of frames.splice(0)) callback(performance.now());
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await waitFor(() => expect(asksLoaded()).toBe(2));
    frame.mockRestore();
  });

  it("decides one group at a time, shows the result and reloads the asks", async () => {
    let release!: () => void;
    const pending = new Promise<void>((r) => (release = r));
    const answer = { mode: "session", scope: { label: "Commands starting with npm" }, resumed: askGroup().items, stopped: [], skipped: [{ exact: "npm x", why: "gone" }] };
    const { daemon } = mountInbox([], {
      "GET /v1/permissions/asks": { body: [askGroup(), askGroup({ key: "g2", title: "Allow git?" })] },
      "POST /v1/permissions/asks/decide": async () => {
        await pending;
        return { body: answer };
      },
    });
    const [first, second] = await screen.findAllByTestId("permission-card");
    fireEvent.click(within(first!).getByRole("button", { name: "Allow" }));
    await waitFor(() => expect((within(second!).getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(true));
    fireEvent.click(within(second!).getByRole("button", { name: "Deny" }));
    const loadsBefore = daemon.requests.filter((r) => r === "GET /v1/permissions/asks").length;
    release();
    expect((await screen.findByTestId("permission-resolution")).textContent).toBe(
      "Allowed for this session: Commands starting with npm. 2 requests resumed (1 worker). 1 request left waiting: npm x (gone).",
    );
    expect(daemon.calls.filter((c) => c.key.startsWith("POST")).map((c) => c.body)).toEqual([{ key: "g1", scope: "general", mode: "session" }]);
    await waitFor(() => expect(daemon.requests.filter((r) => r === "GET /v1/permissions/asks").length).toBeGreaterThan(loadsBefore));
  });
});

describe("InboxScreen follows inbox changes", () => {
  // Each list is what the engine answers after an inbox event; after the run the queue must read exactly
  // as a fresh mount of the last list does, whatever objects the cards kept.
  const question = (reason: string): InboxItem => ({ id: "q", kind: "question", agent_id: "W", workspace_id: "w1", reason });
  const plan: InboxItem = { id: "p", kind: "plan", agent_id: "S", workspace_id: "w1", detail: "1. one" };
  const notice: InboxItem = { id: "n", kind: "org_notice", notice_id: "n1", reason: "Policy" };
  const ask: InboxItem = { id: "k", kind: "permission", agent_id: "W", workspace_id: "w1", permission: { tool: "Bash", target: "ls", request_id: "r1", choices: [{ choice: "allow_once" }] } };
  it.each<[string, InboxItem[][]]>([
    ["an item added", [[plan], [plan, question("first")]]],
    ["an item removed", [[plan, question("first"), notice], [plan, notice]]],
    ["an item's text changed under the same key", [[question("first"), plan], [question("second"), plan]]],
    ["a permission ask changed", [[ask], [{ ...ask, permission: { tool: "Bash", target: "rm x", request_id: "r2", choices: [{ choice: "allow_once" }] } }]]],
    ["reordered, then emptied, then refilled", [[plan, notice], [notice, plan], [], [question("back")]]],
  ])("%s", async (_name, lists) => {
    const queueText = () => screen.getByRole("region", { name: "Queue" }).textContent;
    const { store, view } = mountInbox(lists[0]);
    if (lists[0].some((item) => item.agent_id)) await screen.findAllByText("Checkout");
    for (const list of lists.slice(1)) {
      act(() => store.dispatch({ type: "stream", message: { type: "event", id: store.getState().lastEventId + 1, kind: "inbox.changed" } }));
      act(() => store.dispatch({ type: "inbox", inbox: structuredClone(list) }));
    }
    await waitFor(() => expect(screen.queryByText("Loading…")).toBeNull());
    const incremental = queueText();
    view.unmount();
    mountInbox(lists.at(-1)!);
    if (lists.at(-1)!.some((item) => item.agent_id)) await screen.findAllByText("Checkout");
    expect(queueText()).toBe(incremental);
  });

  // One step after the first cards, and several.
  it.each([60, 130])("a long queue of %i opens with its first cards and then shows every card in queue order", async (length) => {
    const items: InboxItem[] = Array.from({ length }, (_, n) => ({ id: `i${n}`, kind: `kind${n}`, agent_id: "W", workspace_id: "w1", reason: `item ${n}` }));
    mountInbox(items);
    await untilEveryCard(length);
    expect(screen.getAllByTestId("inbox-card").map((card) => within(card).getByText(/^item /).textContent)).toEqual(items.map((i) => i.reason));
  });

  it("renders further cards only while the queue's end is within a screen of view", async () => {
    const observers: { report: (near: boolean) => void; root: Element | null }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback, options: IntersectionObserverInit) {
          const report = (near: boolean) => callback([{ isIntersecting: near } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
          observers.push({ report, root: (options.root as Element) ?? null });
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      const items: InboxItem[] = Array.from({ length: 130 }, (_, n) => ({ id: `i${n}`, kind: `kind${n}`, agent_id: "W", workspace_id: "w1", reason: `item ${n}` }));
      mountInbox(items);
      const cards = await screen.findAllByTestId("inbox-card");
      await waitFor(() => expect(observers.length).toBeGreaterThan(0));
      expect(observers.at(-1)!.root).toBe(screen.getByRole("region", { name: "Queue" }));
      act(() => observers.at(-1)!.report(false));
      await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
      expect(screen.getAllByTestId("inbox-card")).toHaveLength(cards.length);
      expect(cards.length).toBeLessThan(130);
      act(() => observers.at(-1)!.report(true));
      await untilEveryCard(130);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["answered", { body: [askGroup()] }, 1],
    ["failed", { status: 500, body: { error: { code: "boom", message: "asks unavailable" } } }, 0],
  ])("adds cards only once the ask groups above them have %s", async (_, reply, groupCards) => {
    let answer: (value: { status?: number; body: unknown }) => void = () => {};
    const asks = new Promise<{ status?: number; body: unknown }>((resolve) => (answer = resolve));
    const items: InboxItem[] = Array.from({ length: 60 }, (_, n) => ({ id: `i${n}`, kind: `kind${n}`, agent_id: "W", workspace_id: "w1", reason: `item ${n}` }));
    const { daemon } = mountInbox(items, { "GET /v1/permissions/asks": () => asks });
    const first = (await screen.findAllByTestId("inbox-card")).length;
    await waitFor(() => expect(daemon.requests).toContain("GET /v1/permissions/asks"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(screen.getAllByTestId("inbox-card")).toHaveLength(first);
    act(() => answer(reply));
    await untilEveryCard(60);
    expect(screen.queryAllByTestId("permission-card")).toHaveLength(groupCards);
  });

  it("moves an item to its session once the workspaces name its agent", async () => {
    const queueText = () => screen.getByRole("region", { name: "Queue" }).textContent;
    const stray: InboxItem = { id: "x", kind: "question", agent_id: "X", workspace_id: "w2", reason: "stray" };
    const grown: Workspace[] = [...WORKSPACES, { id: "w2", branch: "feat/x", agents: [{ id: "X", parent_id: "S", status: "processing" }] }];
    const { store, view } = mountInbox([stray]);
    await screen.findByText("not in a session shown here");
    act(() => store.dispatch({ type: "snapshot", workspaces: structuredClone(grown), inbox: [structuredClone(stray)] }));
    await screen.findAllByText("Checkout");
    const incremental = queueText();
    view.unmount();
    mountInbox([stray], {}, grown);
    await screen.findAllByText("Checkout");
    expect(queueText()).toBe(incremental);
  });
});
