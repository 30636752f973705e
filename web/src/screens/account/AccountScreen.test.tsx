import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { UsageProvider } from "../../core/UsageProvider";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { answerOnceGone, heldAnswer } from "../../testing/teardown";
import { signInAddress } from "./accountModel";
import { AccountScreen } from "./AccountScreen";

function mount(routes: Record<string, RouteAnswer>) {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: [] },
    "GET /v1/cost": { body: { days: 30, total: { dollars: 1.5, tokens: 12000, free: 0, unknown: 0 }, by_model: {} } },
    ...routes,
  });
  const store = createAppStore();
  const opened: string[] = [];
  const { unmount } = render(
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <AccountScreen client={daemon.client} openUrl={async (url) => void opened.push(url)} />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  return { daemon, store, opened, unmount };
}

describe("account screen", () => {
  it("signs in through the browser job, opens the first address once, and shows the signed-in account", async () => {
    let signedIn = false;
    const { store, opened } = mount({
      "GET /v1/account": async () => ({ body: signedIn ? { signed_in: true, name: "Ada", org_id: "o1", orgs: [] } : { signed_in: false } }),
      "POST /v1/account/login": { body: { job: "j1" } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Sign in with your browser" }));
    expect(await screen.findByText("Waiting for the daemon…")).toBeTruthy();
    act(() => {
      store.dispatch({ type: "stream", message: { type: "event", id: 1, kind: "job.progress", payload: { job: "j1", text: "https://vostrel.test/a" } } });
      store.dispatch({ type: "stream", message: { type: "event", id: 2, kind: "job.progress", payload: { job: "j1", text: "Your code is WXYZ" } } });
      store.dispatch({ type: "stream", message: { type: "event", id: 3, kind: "job.progress", payload: { job: "j1", text: "https://vostrel.test/b" } } });
    });
    expect(await screen.findByText("Finish signing in in your browser; this page follows along.")).toBeTruthy();
    expect(opened).toEqual(["https://vostrel.test/a"]);
    expect(screen.getByText("https://vostrel.test/b")).toBeTruthy();
    signedIn = true;
    act(() => store.dispatch({ type: "stream", message: { type: "event", id: 4, kind: "job.done", payload: { job: "j1" } } }));
    expect(await screen.findByRole("heading", { name: "Ada" })).toBeTruthy();
  });

  it("signs out, shows the engine's messages, and keeps Switch org off for the current org", async () => {
    let signedIn = true;
    const { daemon } = mount({
      "GET /v1/account": async () => ({
        body: signedIn ? { signed_in: true, name: "Ada", org_id: "o1", orgs: [{ id: "o1", name: "Mine", personal: true, current: true }, { id: "o2", name: "Team", role: "admin" }] } : { signed_in: false },
      }),
      "POST /v1/account/logout": async () => {
        signedIn = false;
        return { body: { messages: ["Signed out of vostrel."] } };
      },
    });
    const form = await screen.findByRole("form", { name: "Switch org" });
    expect(screen.getByText(/^org /).textContent).toBe("org Mine");
    const switchButton = within(form).getByRole("button", { name: "Switch org" }) as HTMLButtonElement;
    expect(switchButton.disabled).toBe(true);
    fireEvent.change(within(form).getByRole("combobox", { name: "Org" }), { target: { value: "o2" } });
    expect(switchButton.disabled).toBe(false);
    expect(within(form).getByRole("option", { name: "Mine · personal (current)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(await screen.findByRole("button", { name: "Sign in with your browser" })).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Sign in" })).getByText("Signed out of vostrel.")).toBeTruthy();
    expect(daemon.requests.filter((r) => r === "POST /v1/account/logout")).toHaveLength(1);
  });

  it("asks for fresh usage when it opens, so its cards are not a poll old", async () => {
    let answers = 0;
    const daemon = fakeDaemon({
      "GET /v1/repos": { body: [] },
      "GET /v1/account": { body: { signed_in: false } },
      "GET /v1/cost": { body: { days: 30, total: {}, by_model: {} } },
      "GET /v1/usage": async () => ({ body: { providers: ++answers === 1 ? [] : [{ provider: "antigravity", known: false, windows: [] }], near: [] } }),
    });
    const store = createAppStore();
    const tree = (account: boolean) => (
      <StoreContext.Provider value={store}>
        <DaemonContext.Provider value={daemon.client}>
          <SessionsProvider client={daemon.client}>
            <UsageProvider client={daemon.client}>{account ? <AccountScreen client={daemon.client} openUrl={async () => {}} /> : <p>another screen</p>}</UsageProvider>
          </SessionsProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>
    );
    const view = render(tree(false));
    await waitFor(() => expect(answers).toBe(1));
    view.rerender(tree(true));
    expect(await screen.findByRole("region", { name: "Antigravity" })).toBeTruthy();
    expect(answers).toBe(2);
  });

  it("names models in the spend table and each provider once in its usage heading", async () => {
    const daemon = fakeDaemon({
      "GET /v1/repos": { body: [] },
      "GET /v1/account": { body: { signed_in: false } },
      "GET /v1/cost": { body: { days: 30, total: { dollars: 3 }, by_model: { "claude-sonnet-4-5": { dollars: 2 }, "gpt-5-codex": { dollars: 1 } } } },
      "GET /v1/usage": {
        body: { providers: ["claude", "codex", "native"].map((provider) => ({ provider, known: false, windows: [] })), near: [] },
      },
    });
    render(
      <StoreContext.Provider value={createAppStore()}>
        <DaemonContext.Provider value={daemon.client}>
          <SessionsProvider client={daemon.client}>
            <UsageProvider client={daemon.client}>
              <AccountScreen client={daemon.client} openUrl={async () => {}} />
            </UsageProvider>
          </SessionsProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>,
    );
    const spend = await screen.findByRole("region", { name: "Spend" });
    await waitFor(() => expect(within(spend).getAllByRole("row")).toHaveLength(3));
    expect(within(spend).getAllByRole("row").map((row) => row.firstElementChild!.textContent)).toEqual(["model", "Claude Sonnet 4.5", "GPT-5-codex"]);
    const headings = await Promise.all(
      [["Claude", "Claude Code"], ["Codex", "Codex"], ["Local model", "Local model server"]].map(async ([region, heading]) => {
        const card = await screen.findByRole("region", { name: region });
        return [card.querySelector("header")!.textContent, heading];
      }),
    );
    for (const [shown, heading] of headings) expect(shown).toBe(heading);
  });

  it.each([
    ["the account", "GET /v1/account"],
    ["the cost report", "GET /v1/cost"],
  ])("sets no state from %s answered once the screen is gone", async (_name, route) => {
    const held = heldAnswer();
    const { unmount } = mount({ "GET /v1/account": { body: { signed_in: false } }, [route]: held.answer });
    expect(await answerOnceGone(held, unmount)).toBeNull();
  });

  it.each([
    [["Waiting", "https://a", "http://b"], "https://a"],
    [["Open your browser"], null],
  ])("address of %j is %j", (lines, address) => {
    expect(signInAddress(lines)).toBe(address);
  });
});
