import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore, type AppAction } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { fakeDaemon } from "../../testing/fakeDaemon";
import { Sidebar } from "./Sidebar";

const item = (id: string) => ({ id, kind: "question", agent_id: "a", workspace_id: "w" });
const failed = (load: "inbox" | "workspaces"): AppAction => ({ type: "error", load, message: `${load} down` });

// The Inbox link says "empty" only for an inbox that answered: not before its first answer, not while it fails.
describe("the sidebar's Inbox badge", () => {
  it.each<[string, AppAction[], string]>([
    ["before any answer", [], "Inbox"],
    ["the workspaces answered, the inbox not yet", [{ type: "snapshot", workspaces: [] }], "Inbox"],
    ["the inbox failed at start-up", [{ type: "snapshot", workspaces: [] }, failed("inbox")], "Inbox"],
    ["an empty inbox answered", [{ type: "snapshot", inbox: [] }], "Inboxempty"],
    ["an empty inbox, the workspaces failing", [{ type: "snapshot", inbox: [] }, failed("workspaces")], "Inboxempty"],
    ["an empty inbox whose reload failed", [{ type: "snapshot", workspaces: [], inbox: [] }, failed("inbox")], "Inbox"],
    ["the inbox answers again", [failed("inbox"), { type: "inbox", inbox: [] }], "Inboxempty"],
    ["two items", [{ type: "snapshot", workspaces: [], inbox: [item("1"), item("2")] }], "Inbox2"],
    ["two items whose reload failed", [{ type: "snapshot", inbox: [item("1"), item("2")] }, failed("inbox")], "Inbox2"],
  ])("%s", async (_name, actions, text) => {
    const daemon = fakeDaemon({ "GET /v1/repos": { body: [] }, "GET /v1/sessions": { body: [] } });
    const store = createAppStore();
    for (const action of actions) store.dispatch(action);
    render(
      <StoreContext.Provider value={store}>
        <DaemonContext.Provider value={daemon.client}>
          <SessionsProvider client={daemon.client}>
            <Sidebar route={{ screen: "inbox" }} navigate={() => {}} refresh={async () => {}} openUrl={async () => {}} />
          </SessionsProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>,
    );
    await screen.findByText("No repo yet. Run vostrel once in a git repository.");
    expect(screen.getByTestId("inbox-link").textContent).toBe(text);
    // A later answer shows at once.
    act(() => store.dispatch({ type: "inbox", inbox: [item("3")] }));
    expect(screen.getByTestId("inbox-link").textContent).toBe("Inbox1");
  });
});
