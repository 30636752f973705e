import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { matchingRepos, NEW_SESSION_DRAFT_KEY, NewSessionScreen, startFields } from "./NewSessionScreen";
import { lastSegment } from "../../ui/ProjectPicker";

const TWO = [
  { repo_root: "/home/u/project", name: "project" },
  { repo_root: "/srv/proj-x", name: "shop" },
  { repo_root: "/srv/other", name: "other" },
];

afterEach(() => localStorage.clear());

function mount(routes: Record<string, RouteAnswer>, options: { pickFolder?: (title?: string) => Promise<string | null> } = {}) {
  const daemon = fakeDaemon({
    "GET /v1/sessions": { body: [] },
    "GET /v1/profiles": { body: [{ provider: "codex" }, { provider: "claude" }, { provider: "codex" }] },
    ...routes,
  });
  const store = createAppStore();
  const opened: string[] = [];
  let refreshes = 0;
  const { unmount } = render(
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <NewSessionScreen
            client={daemon.client}
            onOpen={(root, repo) => opened.push(`${root}@${repo}`)}
            pickFolder={options.pickFolder}
            refresh={async () => void refreshes++}
          />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  const posted = () => daemon.calls.filter((c) => c.key === "POST /v1/sessions").map((c) => c.body);
  return { daemon, store, opened, posted, refreshes: () => refreshes, unmount };
}

describe("new session helpers", () => {
  it("matches the query against names and roots, keeping repo order", () => {
    expect(matchingRepos(TWO, " PROJ ").map((r) => r.name)).toEqual(["project", "shop"]);
    expect(matchingRepos(TWO, "")).toHaveLength(3);
  });

  it.each([
    [{ task: "  ", name: "", branch: " b ", provider: "", autopilot: "" }, { branch: "b" }],
    [{ task: "fix it", name: "n", branch: "", provider: "codex", autopilot: "off" }, { prompt: "fix it", name: "n", provider: "codex", autopilot: false }],
    [{ task: "", name: "", branch: "", provider: "", autopilot: "on" }, { autopilot: true }],
  ])("start fields of %o", (form, expected) => {
    expect(JSON.parse(JSON.stringify(startFields(form)))).toEqual(expected);
  });

  it("names a cloned project after its folder", () => {
    expect(lastSegment("/home/u/Projects/app/")).toBe("app");
  });
});

describe("NewSessionScreen", () => {
  it("keeps the typed task, name and branch when the screen goes and comes back, and forgets them once started", async () => {
    const routes = { "GET /v1/repos": { body: [TWO[0]] }, "POST /v1/sessions": { body: { id: "S9" } } };
    const first = mount(routes);
    fireEvent.change(await screen.findByRole("textbox", { name: "What should vostrel work on?" }), { target: { value: "fix the flaky test" } });
    fireEvent.click(screen.getByRole("button", { name: "Options ▾" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Branch" }), { target: { value: "fix/flake" } });
    first.unmount();

    const again = mount(routes);
    const task = (await screen.findByRole("textbox", { name: "What should vostrel work on?" })) as HTMLTextAreaElement;
    expect(task.value).toBe("fix the flaky test");
    expect((screen.getByRole("textbox", { name: "Branch" }) as HTMLInputElement).value).toBe("fix/flake");
    fireEvent.keyDown(task, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(again.opened).toEqual(["S9@/home/u/project"]));
    expect(again.posted()).toEqual([{ repo: "/home/u/project", prompt: "fix the flaky test", branch: "fix/flake" }]);
    await waitFor(() => expect(localStorage.getItem(NEW_SESSION_DRAFT_KEY)).toBeNull());
  });

  it.each(["not json", "[1]", '{"task": 3}'])("starts empty from a stored draft it can't read: %s", async (stored) => {
    localStorage.setItem(NEW_SESSION_DRAFT_KEY, stored);
    mount({ "GET /v1/repos": { body: [TWO[0]] } });
    expect(((await screen.findByRole("textbox", { name: "What should vostrel work on?" })) as HTMLTextAreaElement).value).toBe("");
  });

  it("with one repo names it, starts without a task and opens the session", async () => {
    const { opened, posted, refreshes } = mount({
      "GET /v1/repos": { body: [TWO[0]] },
      "POST /v1/sessions": { body: { id: "S9", notes: [{ text: "worktree ready", tone: "ok" }] } },
    });
    expect(await screen.findByText("in project")).toBeTruthy();
    expect(screen.queryByRole("combobox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Options ▾" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Autopilot" }), { target: { value: "off" } });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(opened).toEqual(["S9@/home/u/project"]));
    expect(posted()).toEqual([{ repo: "/home/u/project", autopilot: false }]);
    expect(refreshes()).toBe(1);
  });

  it("shows notes without an id, empties the task and stays", async () => {
    const { opened, refreshes } = mount({
      "GET /v1/repos": { body: [TWO[0]] },
      "POST /v1/sessions": { body: { notes: [{ text: "queued", tone: "warn" }] } },
    });
    const task = (await screen.findByRole("textbox", { name: "What should vostrel work on?" })) as HTMLTextAreaElement;
    fireEvent.change(task, { target: { value: "do it" } });
    fireEvent.keyDown(task, { key: "Enter", ctrlKey: true });
    expect(await screen.findByText("queued")).toBeTruthy();
    expect(task.value).toBe("");
    expect(opened).toEqual([]);
    expect(refreshes()).toBe(0);
  });

  it("answers a conflict with the chosen session and the kept fields", async () => {
    let calls = 0;
    const { posted, opened } = mount({
      "GET /v1/repos": { body: [TWO[0]] },
      "POST /v1/sessions": async () => {
        calls += 1;
        if (calls === 1) {
          return {
            status: 409,
            body: { conflict: { message: "A session runs here", sessions: [{ id: "S1", name: "One" }, { id: "S2", goal: "Two" }], default: 5, choices: [{ key: "continue", label: "continue it" }] } },
          };
        }
        return { body: { opened: { id: "S2" } } };
      },
    });
    fireEvent.change(await screen.findByRole("textbox", { name: "What should vostrel work on?" }), { target: { value: "task" } });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    const dialog = await screen.findByRole("group", { name: "Session already running" });
    const choice = within(dialog).getByRole("button", { name: "Continue it" }) as HTMLButtonElement;
    expect(choice.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("radio", { name: /S2/ }));
    fireEvent.click(choice);
    await waitFor(() => expect(opened).toEqual(["S2@/home/u/project"]));
    expect(posted()[1]).toEqual({ repo: "/home/u/project", prompt: "task", choice: "continue", session_id: "S2" });
  });

  const conflictAnswer = {
    status: 409,
    body: { conflict: { message: "A session runs here", sessions: [{ id: "S2", name: "Two" }], default: 0, choices: [{ key: "continue", label: "continue it" }] } },
  };
  const preflightAnswer = {
    status: 409,
    body: { error: { code: "preflight", message: "claude needs setting up first" }, preflight: [{ id: "c", kind: "consent", title: "Terms", provider: "claude" }] },
  };
  it.each([
    [
      "a conflict choice",
      conflictAnswer,
      async () => fireEvent.click(within(await screen.findByRole("group", { name: "Session already running" })).getByRole("button", { name: "Continue it" })),
      { choice: "continue", session_id: "S2" },
    ],
    [
      "a relaunch once the preflight is settled",
      preflightAnswer,
      async () => {
        const panel = await screen.findByTestId("preflight");
        fireEvent.click(within(panel).getByRole("button", { name: "Agree" }));
        const launch = within(panel).getByRole("button", { name: "Start" }) as HTMLButtonElement;
        await waitFor(() => expect(launch.disabled).toBe(false));
        fireEvent.click(launch);
      },
      {},
    ],
  ])("sends %s to the repository first sent, though another is chosen since", async (_, refusal, answer, extra) => {
    let calls = 0;
    const { posted, opened } = mount({
      "GET /v1/repos": { body: TWO },
      "POST /v1/sessions": async () => (++calls === 1 ? refusal : { body: { opened: { id: "S2" } } }),
      "POST /v1/providers/claude/preflight/c": { body: [] },
    });
    fireEvent.change(await screen.findByRole("textbox", { name: "What should vostrel work on?" }), { target: { value: "task" } });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(posted()).toHaveLength(1));
    const box = screen.getByRole("combobox", { name: "Repo" });
    fireEvent.focus(box);
    fireEvent.keyDown(box, { key: "ArrowUp" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect((box as HTMLInputElement).value).toBe("other");
    await answer();
    await waitFor(() => expect(opened).toEqual(["S2@/home/u/project"]));
    expect(posted()[1]).toEqual({ repo: "/home/u/project", prompt: "task", ...extra });
  });

  it("chooses among several repos with the keyboard, wrapping upwards", async () => {
    const { posted } = mount({ "GET /v1/repos": { body: TWO }, "POST /v1/sessions": { body: { notes: [] } } });
    const box = await screen.findByRole("combobox", { name: "Repo" });
    fireEvent.focus(box);
    fireEvent.keyDown(box, { key: "ArrowUp" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect((box as HTMLInputElement).value).toBe("other");
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(posted()).toEqual([{ repo: "/srv/other" }]));
  });

  it("welcomes a first run; clones show the last lines and retry the first request", async () => {
    let clones = 0;
    const { daemon, store } = mount({
      "GET /v1/repos": { body: [] },
      "POST /v1/repos/clone": async () => ({ body: { job: `j${++clones}` } }),
    });
    expect(await screen.findByRole("heading", { name: "Welcome to vostrel" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Open a folder…" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Change…" })).toBeNull();
    const url = screen.getByRole("textbox", { name: "Repository URL" });
    fireEvent.change(url, { target: { value: " https://example.org/a.git " } });
    fireEvent.click(screen.getByRole("button", { name: "Clone" }));
    await waitFor(() => expect(screen.getByTestId("clone").dataset.state).toBe("running"));
    // Let the job's watch subscribe before its events arrive, as it has long done in the app.
    await act(async () => {});
    act(() => {
      for (let i = 1; i <= 20; i++) {
        store.dispatch({ type: "stream", message: { type: "event", id: i, kind: "job.progress", payload: { job: "j1", text: `line ${i}` } } });
      }
      store.dispatch({ type: "stream", message: { type: "event", id: 21, kind: "job.failed", payload: { job: "j1", error: { message: "auth required" } } } });
    });
    const lines = screen.getByTestId("clone-lines");
    expect(within(lines).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["line 15", "line 16", "line 17", "line 18", "line 19", "line 20"]);
    expect((await screen.findByTestId("clone-failed")).textContent).toContain("Clone failed. auth required");
    fireEvent.change(url, { target: { value: "https://example.org/b.git" } });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(clones).toBe(2));
    expect(daemon.calls.filter((c) => c.key === "POST /v1/repos/clone").map((c) => c.body)).toEqual([
      { url: "https://example.org/a.git", parent_dir: "~/Projects" },
      { url: "https://example.org/a.git", parent_dir: "~/Projects" },
    ]);
  });
});
