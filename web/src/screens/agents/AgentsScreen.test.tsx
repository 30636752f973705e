import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { unsavedEdits } from "../../core/unsavedEdits";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { answerOnceGone, heldAnswer } from "../../testing/teardown";
import { AgentsScreen } from "./AgentsScreen";

const REPO = "/home/u/shop";
const ready = { installed: true, signed_in: true };
const PROFILES = [
  { name: "developer", provider: "claude", model: "opus", cost_tier: "high", ...ready },
  { name: "developer-light", provider: "claude", model: "haiku", cost_tier: "low", ...ready },
  { name: "developer-codex", provider: "codex", model: "gpt-5", cost_tier: "medium", ...ready },
  { name: "reviewer", provider: "claude", model: "opus", ...ready },
];

function mount(routes: Record<string, RouteAnswer>) {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: [{ repo_root: REPO, name: "shop" }] },
    "GET /v1/sessions": { body: [] },
    "GET /v1/profiles": { body: [] },
    "GET /v1/rules": { body: [] },
    ...routes,
  });
  const navigated: string[] = [];
  const { unmount } = render(
    <StoreContext.Provider value={createAppStore()}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <AgentsScreen client={daemon.client} onNavigate={(t) => navigated.push(t)} />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  return { daemon, navigated, unmount };
}

const puts = (daemon: ReturnType<typeof fakeDaemon>) => daemon.calls.filter((c) => c.key === "PUT /v1/routing").map((c) => (c.body as { kinds: unknown }).kinds);

describe("agents screen", () => {
  it("picks a model ahead of the old one, and keeps the first fallback from moving earlier", async () => {
    let kinds: Record<string, unknown> = { heavy: { model: "developer", fallbacks: ["developer-light", "developer-codex"] } };
    const { daemon } = mount({
      "GET /v1/routing": async () => ({ body: { kinds, profiles: PROFILES, tiers: {} } }),
      "PUT /v1/routing": async () => {
        kinds = { heavy: { model: "developer-codex", fallbacks: ["developer", "developer-light"] } };
        return { body: {} };
      },
    });
    const row = await screen.findByTestId("kind-heavy");
    fireEvent.click(within(row).getByRole("button", { name: /If it's at its limit/ }));
    const list = within(row).getByRole("list", { name: "Heavy fallbacks" });
    expect((within(list).getByRole("button", { name: "Move Haiku earlier" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(list).getByRole("button", { name: "Move GPT-5 earlier" }) as HTMLButtonElement).disabled).toBe(false);
    expect((within(list).getByRole("button", { name: "Move GPT-5 later" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(row).getByRole("button", { name: "Heavy runs on" }));
    fireEvent.click(within(within(row).getByRole("list", { name: "Choices for Heavy" })).getByRole("button", { name: /GPT-5/ }));
    await waitFor(() => expect(within(row).getByRole("button", { name: "Heavy runs on" }).textContent).toContain("GPT-5"));
    expect(puts(daemon)).toEqual([{ heavy: { model: "developer-codex", fallbacks: ["developer", "developer-light"] } }]);
  });

  it("sends two quick changes in the order they were made, the second after the first answered", async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    const { daemon } = mount({
      "GET /v1/routing": { body: { kinds: { light: { model: "developer" } }, profiles: PROFILES } },
      "PUT /v1/routing": async () => {
        order.push("put");
        if (order.length === 1) await new Promise<void>((resolve) => (releaseFirst = resolve));
        return { body: {} };
      },
    });
    const row = await screen.findByTestId("kind-light");
    fireEvent.click(within(row).getByRole("button", { name: "More ▾" }));
    const text = within(row).getByLabelText("Instructions");
    fireEvent.change(text, { target: { value: "tests first" } });
    fireEvent.blur(text);
    fireEvent.change(text, { target: { value: "tests last" } });
    fireEvent.blur(text);
    await waitFor(() => expect(order).toEqual(["put"]));
    releaseFirst();
    await waitFor(() => expect(puts(daemon)).toHaveLength(2));
    expect(puts(daemon)).toEqual([{ light: { instructions: "tests first" } }, { light: { instructions: "tests last" } }]);
  });

  it("makes a custom agent, and after a failed routing change a retry sends only the routing", async () => {
    let routingFails = true;
    const { daemon } = mount({
      "GET /v1/routing": { body: { kinds: { medium: { model: "developer", fallbacks: ["developer-light"] } }, profiles: PROFILES } },
      "POST /v1/profiles": { body: {} },
      "PUT /v1/routing": async () => (routingFails ? { status: 409, body: { error: { code: "busy", message: "routing is busy" } } } : { body: {} }),
    });
    const row = await screen.findByTestId("kind-medium");
    fireEvent.click(within(row).getByRole("button", { name: "Medium runs on" }));
    fireEvent.click(within(row).getByRole("button", { name: /Make a custom agent/ }));
    const builder = within(row).getByRole("region", { name: "New custom agent" });
    fireEvent.change(within(builder).getByPlaceholderText("careful-dev"), { target: { value: "Careful Dev!!" } });
    fireEvent.change(within(builder).getByPlaceholderText("Feature work, tests first, small commits"), { target: { value: "tests first" } });
    fireEvent.click(within(within(builder).getByRole("group", { name: "Provider" })).getByRole("button", { name: /Claude Code/ }));
    fireEvent.click(within(within(builder).getByRole("group", { name: "Model" })).getByRole("button", { name: /Haiku/ }));
    expect(within(builder).getByText("~/.vostrel/agents/careful-dev.md")).toBeTruthy();
    fireEvent.click(within(builder).getByRole("button", { name: "Create agent" }));
    expect((await within(builder).findByRole("alert")).textContent).toContain("routing is busy");
    routingFails = false;
    fireEvent.click(within(builder).getByRole("button", { name: "Create agent" }));
    await waitFor(() => expect(within(row).queryByRole("region", { name: "New custom agent" })).toBeNull());
    expect(daemon.calls.filter((c) => c.key === "POST /v1/profiles")).toHaveLength(1);
    expect(puts(daemon)).toEqual([
      { medium: { model: "careful-dev", fallbacks: ["developer", "developer-light"] } },
      { medium: { model: "careful-dev", fallbacks: ["developer", "developer-light"] } },
    ]);
  });

  it("under an org policy that locks routing, makes the agent for a kind without changing routing, and says why", async () => {
    const { daemon } = mount({
      "GET /v1/routing": {
        body: { kinds: { medium: { model: "developer", fallbacks: [] } }, profiles: PROFILES, policy: { applies: true, editable: false, reason: "set by your admins" } },
      },
      "POST /v1/profiles": { body: {} },
      "PUT /v1/routing": { body: {} },
    });
    const row = await screen.findByTestId("kind-medium");
    fireEvent.click(within(row).getByRole("button", { name: "Medium runs on" }));
    fireEvent.click(within(row).getByRole("button", { name: /Make a custom agent/ }));
    const builder = within(row).getByRole("region", { name: "New custom agent" });
    fireEvent.change(within(builder).getByPlaceholderText("careful-dev"), { target: { value: "careful-dev" } });
    fireEvent.change(within(builder).getByPlaceholderText("Feature work, tests first, small commits"), { target: { value: "tests first" } });
    fireEvent.click(within(within(builder).getByRole("group", { name: "Provider" })).getByRole("button", { name: /Claude Code/ }));
    fireEvent.click(within(within(builder).getByRole("group", { name: "Model" })).getByRole("button", { name: /Haiku/ }));
    expect(within(within(builder).getByRole("group", { name: "Use it for" })).getByRole("button", { name: "Medium" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(builder).getByText(/Your org's policy locks who does each kind of work, so creating it changes no routing/)).toBeTruthy();
    expect(within(builder).getByTestId("builder-summary").textContent).not.toContain("runs Medium work");
    fireEvent.click(within(builder).getByRole("button", { name: "Create agent" }));
    await waitFor(() => expect(within(row).queryByRole("region", { name: "New custom agent" })).toBeNull());
    expect(daemon.calls.find((c) => c.key === "POST /v1/profiles")?.body).toMatchObject({ name: "careful-dev", model: "haiku" });
    expect(puts(daemon)).toEqual([]);
  });

  it("closes the inline model picker on Escape and gives the keyboard back to its toggle", async () => {
    mount({ "GET /v1/routing": { body: { kinds: { heavy: { model: "developer" } }, profiles: PROFILES } } });
    const row = await screen.findByTestId("kind-heavy");
    const toggle = within(row).getByRole("button", { name: "Heavy runs on" });
    fireEvent.click(toggle);
    within(within(row).getByRole("list", { name: "Choices for Heavy" })).getAllByRole("button")[0].focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(within(row).queryByRole("list", { name: "Choices for Heavy" })).toBeNull();
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(toggle);
  });

  it("opens the custom agent builder on its name field and keeps a typed one when another row is opened; Cancel gives the keyboard back", async () => {
    mount({ "GET /v1/routing": { body: { kinds: { medium: { model: "developer" }, light: { model: "developer-light" } }, profiles: PROFILES } } });
    const row = await screen.findByTestId("kind-medium");
    const toggle = within(row).getByRole("button", { name: "Medium runs on" });
    const openBuilder = () => {
      fireEvent.click(toggle);
      fireEvent.click(within(row).getByRole("button", { name: /Make a custom agent/ }));
      return within(row).getByRole("region", { name: "New custom agent" });
    };
    const light = within(screen.getByTestId("kind-light")).getByRole("button", { name: "Light runs on" });
    // Nothing typed: opening another row closes it as before.
    let builder = openBuilder();
    expect(document.activeElement).toBe(within(builder).getByPlaceholderText("careful-dev"));
    fireEvent.click(light);
    expect(within(row).queryByRole("region", { name: "New custom agent" })).toBeNull();
    fireEvent.click(light);
    builder = openBuilder();
    const name = within(builder).getByPlaceholderText("careful-dev");
    fireEvent.change(name, { target: { value: "careful-dev" } });
    expect(unsavedEdits.newest()?.what).toBe("The custom agent");
    light.focus();
    fireEvent.click(light);
    expect(within(row).getByRole("region", { name: "New custom agent" })).toBe(builder);
    expect((name as HTMLInputElement).value).toBe("careful-dev");
    expect(within(builder).getByTestId("editor-kept").textContent).toBe("The custom agent isn't saved: save or discard it first.");
    expect(document.activeElement).toBe(name);
    expect(light.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(within(builder).getByRole("button", { name: "Cancel" }));
    expect(within(row).queryByRole("region", { name: "New custom agent" })).toBeNull();
    expect(unsavedEdits.newest()).toBeUndefined();
    expect(document.activeElement).toBe(toggle);
  });

  it("sets no state from the routing answered once the screen is gone", async () => {
    const held = heldAnswer({ kinds: {}, profiles: PROFILES });
    const { unmount } = mount({ "GET /v1/routing": held.answer });
    expect(await answerOnceGone(held, unmount)).toBeNull();
  });
});
