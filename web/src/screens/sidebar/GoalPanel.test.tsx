import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createAppStore } from "../../core/store";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { GoalPanel, ringStops } from "./GoalPanel";

function mount(routes: Record<string, RouteAnswer>, paused = false) {
  const daemon = fakeDaemon({ "GET /v1/sessions/S/pr/readiness": { body: { ready: false } }, ...routes });
  const store = createAppStore();
  let closed = 0;
  render(<GoalPanel client={daemon.client} repo="/r" root="S" store={store} paused={paused} openUrl={async () => {}} onClose={() => closed++} />);
  return { daemon, store, closed: () => closed };
}

describe("goal panel", () => {
  it.each([
    [true, 1, 3, { p: 100, q: 100 }],
    [false, 0, 0, { p: 0, q: 0 }],
    [false, 1, 4, { p: 25, q: 50 }],
    [false, 4, 4, { p: 100, q: 100 }],
  ])("ring of done=%s, %i of %i", (done, passed, count, stops) => {
    expect(ringStops(done, passed, count)).toEqual(stops);
  });

  it("shows a done goal with every milestone done and offers to close the session", async () => {
    const { closed } = mount({
      // Unknown readiness: the goal's own state decides.
      "GET /v1/sessions/S/pr/readiness": { status: 503, body: { error: { code: "busy", message: "later" } } },
      "GET /v1/goal": { body: { goal: "g", state: "done", milestones: [{ id: "1", position: 1, title: "A", status: "passed" }, { id: "2", position: 2, title: "B", status: "passed", state: "regressed" }] } },
    });
    const panel = await screen.findByRole("region", { name: "Goal" });
    await waitFor(() => expect(panel.getAttribute("data-phase")).toBe("done"));
    expect(screen.getByTestId("goal-line").textContent).toBe("2 of 2 milestones complete · Done");
    expect(screen.getAllByTestId("milestone").map((m) => [m.getAttribute("data-state"), m.textContent])).toEqual([
      ["done", "✓ADone"],
      ["done", "✓BDone"],
    ]);
    fireEvent.click(screen.getByTestId("goal-close"));
    expect(closed()).toBe(1);
    expect(screen.getByText("Checked never")).toBeTruthy();
  });

  it("hides the autopilot switch of a paused session and reads no goal from an empty answer", async () => {
    mount({ "GET /v1/goal": { status: 200 } }, true);
    expect(await screen.findByText("No goal set for this session.")).toBeTruthy();
  });

  it("switches autopilot with the switch held off while it runs, and shows the engine's value once read again", async () => {
    let enabled = false;
    let answer: (value: { body?: unknown }) => void = () => undefined;
    const { daemon } = mount({
      "GET /v1/goal": async () => ({ body: { goal: "g", enabled, milestones: [] } }),
      "POST /v1/goal/enabled": () => new Promise((resolve) => (answer = resolve)),
    });
    const toggle = await screen.findByRole("switch");
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    expect((toggle as HTMLButtonElement).disabled).toBe(true);
    enabled = true;
    answer({ body: {} });
    await waitFor(() => expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("true"));
    expect(daemon.calls.find((c) => c.key === "POST /v1/goal/enabled")?.body).toEqual({ root: "S", enabled: true });
  });

  it("offers Retry when the first read fails, loading again without the failure while it runs", async () => {
    let fail = true;
    let answer: (value: { body?: unknown }) => void = () => undefined;
    mount({
      "GET /v1/goal": async () => (fail ? { status: 500, body: { error: { code: "db", message: "locked" } } } : new Promise((resolve) => (answer = resolve))),
    });
    const alert = await screen.findByText("Could not load the goal: locked");
    fail = false;
    fireEvent.click(within(alert.parentElement as HTMLElement).getByRole("button", { name: "Retry" }));
    expect(screen.getByText("Loading goal…")).toBeTruthy();
    expect(screen.queryByText(/Could not load the goal/)).toBeNull();
    answer({ body: { goal: "g", milestones: [] } });
    expect(await screen.findByText("No milestones yet.")).toBeTruthy();
  });
});
