import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore, type EventMessage } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { unsavedEdits } from "../../core/unsavedEdits";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { answerOnceGone, heldAnswer } from "../../testing/teardown";
import { KnowledgeScreen } from "./KnowledgeScreen";

const NOTES = { id: "kb1", kind: "folder", scope: "/home/u/notes/", docs: 3 };
const DECISION = { id: "d1", topic: "storage", status: "accepted", body: "Use SQLite.", scope: [] };

function mount(routes: Record<string, RouteAnswer>, early: EventMessage[] = []) {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: [{ repo_root: "/r", name: "r" }] },
    "GET /v1/sessions": { body: [] },
    "GET /v1/decisions": { body: [DECISION] },
    "GET /v1/kb/sources": { body: [NOTES] },
    ...routes,
  });
  const store = createAppStore();
  for (const event of early) store.dispatch({ type: "stream", message: event });
  const { unmount } = render(
    <StoreContext.Provider value={store}>
      <SessionsProvider client={daemon.client}>
        <KnowledgeScreen client={daemon.client} />
      </SessionsProvider>
    </StoreContext.Provider>,
  );
  const emit = (event: Omit<EventMessage, "type">) => act(() => store.dispatch({ type: "stream", message: { type: "event", ...event } }));
  return { daemon, store, emit, unmount };
}

const loadsOf = (requests: string[]) => requests.filter((r) => r.startsWith("GET /v1/decisions")).length;

describe("KnowledgeScreen", () => {
  it("shows a failed re-index job as the action error and unmarks the row", async () => {
    const { emit } = mount({ "POST /v1/kb/sources/kb1/sync": { body: { job: "j1" } } });
    fireEvent.click(await screen.findByRole("button", { name: "Re-index notes" }));
    await screen.findByText("Re-indexing notes…");
    const row = document.querySelector('[data-source="kb1"]')!;
    expect(row.getAttribute("data-indexing")).toBe("true");
    expect(within(row as HTMLElement).getByText(/Indexing…/)).toBeTruthy();
    emit({ id: 7, kind: "job.failed", payload: { job: "j1", error: { message: "disk full" } } });
    expect((await screen.findByTestId("source-error")).textContent).toBe("Re-indexing notes didn't finish: disk full");
    expect(screen.queryByTestId("source-pending")).toBeNull();
    expect(document.querySelector('[data-source="kb1"]')!.getAttribute("data-indexing")).toBeNull();
  });

  it("shows no pending line for a job whose end is already in the store", async () => {
    const { daemon } = mount({ "POST /v1/kb/sources": { body: { job: "j9" } } }, [
      { type: "event", id: 3, kind: "job.done", payload: { job: "j9" } },
    ]);
    fireEvent.click(await screen.findByRole("button", { name: "Add folder" }));
    fireEvent.change(screen.getByLabelText("Folder path"), { target: { value: "  ~/design " } });
    fireEvent.click(screen.getByLabelText("Just for me"));
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(screen.queryByRole("form", { name: "Add a folder" })).toBeNull());
    expect(daemon.calls.find((c) => c.key.startsWith("POST /v1/kb/sources"))).toEqual({
      key: "POST /v1/kb/sources?repo=%2Fr",
      body: { path: "~/design", private: true },
    });
    expect(screen.queryByTestId("source-pending")).toBeNull();
  });

  it("offers to replace the decision a conflict names and resends as its replacement", async () => {
    let posts = 0;
    const { daemon } = mount({
      "POST /v1/decisions": async () =>
        ++posts === 1
          ? { status: 409, body: { error: { code: "conflict", message: "storage is already decided (0badcafe)" } } }
          : { body: { told: ["alpha", "beta"] } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Record a decision" }));
    fireEvent.change(screen.getByLabelText("Topic"), { target: { value: "storage" } });
    fireEvent.change(screen.getByLabelText("Decision"), { target: { value: "Use Postgres." } });
    fireEvent.click(screen.getByRole("button", { name: "Record" }));
    fireEvent.click(await screen.findByRole("button", { name: "Replace 0badcafe" }));
    expect((await screen.findByRole("status")).textContent).toBe("Recorded and told alpha, beta.");
    const bodies = daemon.calls.filter((c) => c.key === "POST /v1/decisions").map((c) => c.body as Record<string, unknown>);
    expect(bodies[1]).toEqual({ ...bodies[0], supersedes: "0badcafe" });
    expect(bodies[0]).not.toHaveProperty("supersedes");
  });

  it("reloads once more, not once per event, for a burst of engine events", async () => {
    let release: () => void = () => {};
    let hold = false;
    const { daemon, emit } = mount({
      "GET /v1/decisions": async () => {
        if (hold) await new Promise<void>((r) => (release = r));
        return { body: [DECISION] };
      },
    });
    await screen.findByText("1 in force");
    const before = loadsOf(daemon.requests);
    hold = true;
    emit({ id: 1, kind: "agent.status" });
    await waitFor(() => expect(loadsOf(daemon.requests)).toBe(before + 1));
    hold = false;
    for (let id = 2; id < 8; id++) emit({ id, kind: "agent.status" });
    release();
    await waitFor(() => expect(loadsOf(daemon.requests)).toBe(before + 2));
    // Settled: no straggling runs follow the burst.
    await act(async () => {});
    expect(loadsOf(daemon.requests)).toBe(before + 2);
  });

  it("filters decisions on the page and says when the search finds nothing", async () => {
    mount({ "GET /v1/kb/search": { body: [] } });
    await screen.findByText("1 in force");
    fireEvent.change(screen.getByLabelText("Search knowledge"), { target: { value: "SQLITE" } });
    expect(screen.getByTestId("decision-count").textContent).toBe("1 of 1 match");
    expect(await screen.findByText(/A folder with new files needs re-indexing/)).toBeTruthy();
    expect(within(screen.getByTestId("hits")).getByText("nothing matches")).toBeTruthy();
  });

  it("counts only the decisions in force", async () => {
    mount({ "GET /v1/decisions": { body: [DECISION, { ...DECISION, id: "d0", status: "superseded", body: "Use files." }] } });
    await screen.findByText("Use files.");
    expect(screen.getByTestId("decision-count").textContent).toBe("1 in force");
  });

  it("closes an empty decision form on Escape and gives the keyboard back to its button", async () => {
    mount({});
    fireEvent.click(await screen.findByRole("button", { name: "Record a decision" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Topic"));
    fireEvent.keyDown(screen.getByLabelText("Topic"), { key: "Escape" });
    expect(screen.queryByRole("form", { name: "Record a decision" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Record a decision" }));
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(screen.getByLabelText("Why"), { key: "Escape" })],
    ["a switch of repository", () => fireEvent.change(screen.getByLabelText("Repo"), { target: { value: "/s" } })],
  ])("keeps a typed decision on %s and says why; Cancel discards it", async (_name, leave) => {
    mount({ "GET /v1/repos": { body: [{ repo_root: "/r", name: "r" }, { repo_root: "/s", name: "s" }] } });
    fireEvent.click(await screen.findByRole("button", { name: "Record a decision" }));
    fireEvent.change(screen.getByLabelText("Decision"), { target: { value: "Use SQLite for the cache." } });
    expect(unsavedEdits.newest()?.what).toBe("The decision");
    act(leave);
    expect((screen.getByLabelText("Decision") as HTMLTextAreaElement).value).toBe("Use SQLite for the cache.");
    expect(screen.getByTestId("editor-kept").textContent).toBe("The decision isn't saved: save or discard it first.");
    expect((screen.getByLabelText("Repo") as HTMLSelectElement).value).toBe("/r");
    expect(document.activeElement).toBe(screen.getByLabelText("Topic"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("form", { name: "Record a decision" })).toBeNull();
    expect(unsavedEdits.newest()).toBeUndefined();
  });

  it.each([
    ["the decisions", "GET /v1/decisions", async () => {}],
    [
      "a recorded decision",
      "POST /v1/decisions",
      async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Record a decision" }));
        fireEvent.change(screen.getByLabelText("Topic"), { target: { value: "storage" } });
        fireEvent.change(screen.getByLabelText("Decision"), { target: { value: "Use SQLite." } });
        fireEvent.click(screen.getByRole("button", { name: "Record" }));
      },
    ],
  ])("sets no state from %s answered once the screen is gone", async (_name, route, start) => {
    const held = heldAnswer(route === "GET /v1/decisions" ? [DECISION] : { told: [] });
    const { unmount } = mount({ [route]: held.answer });
    await start();
    expect(await answerOnceGone(held, unmount)).toBeNull();
  });
});
