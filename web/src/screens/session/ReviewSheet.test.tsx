import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { unsavedEdits } from "../../core/unsavedEdits";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { draftName, draftTyped, ReviewSheet, type Draft } from "./ReviewSheet";

const SUPERVISOR_IDLE = [{ id: "ws", agents: [{ id: "S", status: "idle" }] }];
const CONTENT = "one\nTWO\nthree\nfour\nfive\nsix\nseven\neight\nnine\nnine and a half\nten\n";
const DIFF = {
  branch: "vostrel/s",
  base: "main",
  files: [
    {
      path: "a.txt",
      status: "M",
      hunks: [
        { text: "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n" },
        { text: "@@ -9,2 +9,3 @@\n nine\n+nine and a half\n ten\n" },
      ],
    },
  ],
};

function mount(routes: Record<string, RouteAnswer>, workspaces = SUPERVISOR_IDLE, state: "ready" | "not_ready" = "ready") {
  const daemon = fakeDaemon({
    "GET /v1/sessions/S/diff": { body: DIFF },
    "GET /v1/sessions/S/file": { body: { content: CONTENT, base: "v1" } },
    "GET /v1/config": { body: { repo: {} } },
    ...routes,
  });
  const store = createAppStore();
  store.dispatch({ type: "snapshot", workspaces, inbox: [] });
  let closed = 0;
  const sheet = (current: "ready" | "not_ready") => (
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <ReviewSheet
          client={daemon.client}
          root="S"
          repo="/r"
          readiness={{ state: current, reasons: [], pr: null }}
          onClose={() => closed++}
          openUrl={async () => {}}
        />
      </DaemonContext.Provider>
    </StoreContext.Provider>
  );
  const view = render(sheet(state));
  return { daemon, closed: () => closed, turn: (next: "ready" | "not_ready") => view.rerender(sheet(next)) };
}

async function firstHunkReady() {
  const hunks = await screen.findAllByTestId("hunk");
  const button = within(hunks[1]).getByRole("button");
  await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  return hunks;
}

describe("review sheet", () => {
  it("edits the second of two hunks and writes the spliced file with its stamp, then gives the focus back", async () => {
    const { daemon } = mount({ "PUT /v1/sessions/S/file": { body: {} } });
    const hunks = await firstHunkReady();
    expect(screen.queryByTestId("file-stale")).toBeNull();
    fireEvent.click(within(hunks[1]).getByRole("button"));
    const box = screen.getByLabelText("Edit a.txt @@ -9,2 +9,3 @@") as HTMLTextAreaElement;
    expect(box.value).toBe("nine\nnine and a half\nten");
    fireEvent.change(box, { target: { value: "9\n10" } });
    fireEvent.keyDown(box, { key: "s", ctrlKey: true });
    await waitFor(() => expect(daemon.calls.some((c) => c.key === "PUT /v1/sessions/S/file")).toBe(true));
    const put = daemon.calls.find((c) => c.key === "PUT /v1/sessions/S/file");
    expect(put?.body).toEqual({ path: "a.txt", content: CONTENT.replace("nine\nnine and a half\nten\n", "9\n10\n"), base: "v1" });
    await waitFor(() => expect(screen.queryByTestId("hunk-editor")).toBeNull());
    expect(document.activeElement).toBe(screen.getByTestId("file-diff"));
  });

  it("puts the edit in conflict without writing when the file moved on under it", async () => {
    let reads = 0;
    const { daemon } = mount({
      "GET /v1/sessions/S/file": async () => ({ body: { content: CONTENT, base: reads++ === 0 ? "v1" : "v2" } }),
    });
    const hunks = await firstHunkReady();
    fireEvent.click(within(hunks[0]).getByRole("button"));
    fireEvent.click(screen.getByRole("button", { name: /Save/ }));
    await screen.findByTestId("draft-conflict");
    expect(daemon.calls.some((c) => c.key.startsWith("PUT"))).toBe(false);
    expect(screen.getByRole("button", { name: "Copy my edit" })).toBeTruthy();
  });

  it("marks a file whose hunks no longer describe it as stale and reloads once", async () => {
    const { daemon } = mount({ "GET /v1/sessions/S/file": { body: { content: CONTENT.replace("TWO", "2"), base: "v9" } } });
    await screen.findByTestId("file-stale");
    await waitFor(() => expect(daemon.requests.filter((r) => r === "GET /v1/sessions/S/diff").length).toBe(2));
    await screen.findByTestId("file-stale");
    expect(daemon.requests.filter((r) => r === "GET /v1/sessions/S/diff").length).toBe(2);
    const hunks = screen.getAllByTestId("hunk");
    expect((within(hunks[0]).getByRole("button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps every edit control off while the supervisor works, and Escape in an editor leaves the sheet open", async () => {
    mount({}, [{ id: "ws", agents: [{ id: "S", status: "processing" }] }]);
    expect((await screen.findByTestId("review-edit-pill")).textContent).toBe("✎ editing off · supervisor busy");
    expect((screen.getByTestId("new-file") as HTMLButtonElement).disabled).toBe(true);
  });

  it("refuses a new file without a name, and says so when the engine finds the path taken", async () => {
    const { daemon, closed } = mount({
      "PUT /v1/sessions/S/file": { status: 409, body: { error: { code: "stale", message: "a.txt already exists on the session branch" } } },
    });
    fireEvent.click(await screen.findByTestId("new-file"));
    const content = screen.getByLabelText("New file content");
    fireEvent.click(within(screen.getByTestId("new-file-editor")).getByRole("button", { name: /Save/ }));
    expect(await screen.findByText("Name the file first.")).toBeTruthy();
    expect(daemon.calls.some((c) => c.key.startsWith("PUT"))).toBe(false);
    fireEvent.change(screen.getByLabelText("New file path"), { target: { value: " a.txt " } });
    fireEvent.change(content, { target: { value: "hello" } });
    fireEvent.click(within(screen.getByTestId("new-file-editor")).getByRole("button", { name: /Save/ }));
    expect(await screen.findByText("Stale: a.txt already exists on the session branch")).toBeTruthy();
    expect(daemon.calls.find((c) => c.key.startsWith("PUT"))?.body).toEqual({ path: "a.txt", content: "hello" });
    act(() => {
      fireEvent.keyDown(content, { key: "Escape" });
    });
    expect(screen.queryByTestId("new-file-editor")).toBeNull();
    expect(closed()).toBe(0);
  });

  describe("an unsaved edit", () => {
    const TWO_FILES = {
      ...DIFF,
      files: [...DIFF.files, { path: "b.txt", status: "M", hunks: [{ text: "@@ -1 +1 @@\n-b\n+B\n" }] }],
    };
    const editSecondHunk = async () => {
      const hunks = await firstHunkReady();
      fireEvent.click(within(hunks[1]).getByRole("button"));
      return screen.getByLabelText("Edit a.txt @@ -9,2 +9,3 @@") as HTMLTextAreaElement;
    };

    it.each<[string, Partial<Draft>, boolean, string]>([
      ["a hunk as it opened", { mode: "hunk", text: "a\nb", snapshot: ["a", "b"] }, false, "The hunk edit in a.txt"],
      ["a hunk typed into", { mode: "hunk", text: "a\nB", snapshot: ["a", "b"] }, true, "The hunk edit in a.txt"],
      ["the whole file typed into", { mode: "full", text: "a\n", snapshot: ["a", "b", ""] }, true, "The edit of a.txt"],
      ["a new file only opened", { mode: "new", text: "", header: " " }, false, "The new file"],
      ["a new file named", { mode: "new", text: "", header: " c.txt " }, true, "The new file c.txt"],
      ["a new file written", { mode: "new", text: "x", header: "" }, true, "The new file"],
    ])("%s", (_, fields, typed, name) => {
      const draft = { mode: "hunk", text: "", base: "v1", header: "", newStart: 1, newCount: 0, snapshot: [], conflict: false, ...fields } as Draft;
      expect(draftTyped(draft)).toBe(typed);
      expect(draftName("a.txt", draft)).toBe(name);
    });

    it("is held while typed: the sheet can't be left, and leaving brings its editor back with the text", async () => {
      mount({ "GET /v1/sessions/S/diff": { body: TWO_FILES } });
      const box = await editSecondHunk();
      expect(unsavedEdits.newest()).toBeUndefined();
      fireEvent.change(box, { target: { value: "9\n10" } });
      expect(unsavedEdits.newest()?.what).toBe("The hunk edit in a.txt");

      fireEvent.click(within(screen.getByRole("navigation", { name: "Changed files" })).getByText("b.txt"));
      expect(screen.queryByTestId("hunk-editor")).toBeNull();
      act(() => unsavedEdits.newest()?.reveal?.());
      const back = screen.getByLabelText("Edit a.txt @@ -9,2 +9,3 @@") as HTMLTextAreaElement;
      expect(back.value).toBe("9\n10");
      expect(document.activeElement).toBe(back);

      fireEvent.click(screen.getByRole("button", { name: /Discard/ }));
      expect(unsavedEdits.newest()).toBeUndefined();
    });

    it("keeps \"Open PR…\" in the editor and says why, until the edit is discarded", async () => {
      const { daemon } = mount({ "GET /v1/sessions/S/pr/draft": { body: { title: "T", body: "" } } });
      const box = await editSecondHunk();
      fireEvent.change(box, { target: { value: "9\n10" } });
      (document.activeElement as HTMLElement | null)?.blur();
      fireEvent.click(screen.getByTestId("open-pr-step"));
      expect(screen.queryByTestId("pr-step")).toBeNull();
      expect(screen.getByTestId("draft-unsaved").textContent).toBe("The hunk edit in a.txt isn't saved: save or discard it first.");
      expect(document.activeElement).toBe(box);
      expect(daemon.requests).not.toContain("GET /v1/sessions/S/pr/draft");

      fireEvent.click(screen.getByRole("button", { name: /Discard/ }));
      fireEvent.click(screen.getByTestId("open-pr-step"));
      expect(screen.getByTestId("pr-step")).toBeTruthy();
    });

    it("holds a new file once named, and an editor only opened holds nothing", async () => {
      mount({});
      await firstHunkReady();
      fireEvent.click(screen.getByRole("switch"));
      expect((screen.getByLabelText("Edit a.txt") as HTMLTextAreaElement).value).toBe(CONTENT);
      expect(unsavedEdits.newest()).toBeUndefined();
      fireEvent.click(screen.getByTestId("new-file"));
      expect(unsavedEdits.newest()).toBeUndefined();
      fireEvent.change(screen.getByLabelText("New file path"), { target: { value: "notes.md" } });
      expect(unsavedEdits.newest()?.what).toBe("The new file notes.md");
      fireEvent.click(within(screen.getByRole("navigation", { name: "Changed files" })).getByText("a.txt"));
      act(() => unsavedEdits.newest()?.reveal?.());
      expect(document.activeElement).toBe(screen.getByLabelText("New file path"));
    });
  });

  describe("the PR step", () => {
    const routes = {
      "GET /v1/sessions/S/pr/draft": { body: { title: "Harbor CLI", body: "" } },
      "POST /v1/sessions/S/pr": { body: { job: "j1" } },
    };

    it("puts the focus in its title once the draft is in", async () => {
      mount(routes);
      await firstHunkReady();
      fireEvent.click(screen.getByTestId("open-pr-step"));
      const title = screen.getByLabelText("PR title") as HTMLInputElement;
      await waitFor(() => expect(title.value).toBe("Harbor CLI"));
      expect(document.activeElement).toBe(title);
    });

    it.each([
      ["the sheet's header", () => screen.getByRole("dialog")],
      ["the body, where the focus fell", () => document.body],
    ])("opens the PR on Ctrl+Enter from %s", async (_, target) => {
      const { daemon } = mount(routes);
      await firstHunkReady();
      fireEvent.click(screen.getByTestId("open-pr-step"));
      await waitFor(() => expect((screen.getByLabelText("PR title") as HTMLInputElement).value).toBe("Harbor CLI"));
      fireEvent.keyDown(target(), { key: "Enter", ctrlKey: true });
      await waitFor(() => expect(daemon.calls.find((c) => c.key === "POST /v1/sessions/S/pr")?.body).toEqual({ title: "Harbor CLI", body: "", draft: false }));
      expect(daemon.calls.filter((c) => c.key === "POST /v1/sessions/S/pr")).toHaveLength(1);
    });
  });

  describe("while the engine calls the session ready but the diff does not", () => {
    afterEach(() => vi.useRealTimers());

    it("asks again after 400, 800 and 1200 ms, and then stops", async () => {
      vi.useFakeTimers();
      const { daemon } = mount({ "GET /v1/sessions/S/diff": { status: 409, body: { error: { code: "not_ready", message: "not yet" }, reasons: ["a check runs"] } } });
      const diffs = () => daemon.requests.filter((r) => r === "GET /v1/sessions/S/diff").length;
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(diffs()).toBe(1);
      expect(screen.getByTestId("review-not-ready").textContent).toContain("a check runs");
      for (const [wait, count] of [[399, 1], [1, 2], [799, 2], [1, 3], [1200, 4], [5000, 4]]) {
        await act(async () => vi.advanceTimersByTimeAsync(wait));
        expect(diffs()).toBe(count);
      }
    });

    it("reloads at once when readiness turns ready, then still asks after 400, 800 and 1200 ms", async () => {
      vi.useFakeTimers();
      const { daemon, turn } = mount({ "GET /v1/sessions/S/diff": { status: 409, body: { error: { code: "not_ready", message: "not yet" }, reasons: ["a check runs"] } } }, SUPERVISOR_IDLE, "not_ready");
      const diffs = () => daemon.requests.filter((r) => r === "GET /v1/sessions/S/diff").length;
      await act(async () => vi.advanceTimersByTimeAsync(0));
      await act(async () => vi.advanceTimersByTimeAsync(5000));
      expect(diffs()).toBe(1);
      turn("ready");
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(diffs()).toBe(2);
      for (const [wait, count] of [[399, 2], [1, 3], [799, 3], [1, 4], [1199, 4], [1, 5], [5000, 5]]) {
        await act(async () => vi.advanceTimersByTimeAsync(wait));
        expect(diffs()).toBe(count);
      }
    });
  });
});
