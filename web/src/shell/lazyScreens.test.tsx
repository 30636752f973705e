import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Component, Suspense, type ComponentType, type ReactNode } from "react";
import { ONBOARDED_KEY } from "../setup/providers";
import { fakeDaemon } from "../testing/fakeDaemon";
import { AppProviders } from "./AppProviders";
import { lazyComponent } from "../ui/lazyComponent";
import type { Route } from "../core/routes";
import { ScreenTableContext, type ScreenProps, type ScreenTable, type SidebarProps } from "../core/screenTable";
import { createAppStore } from "../core/store";
import { unsavedEdits } from "../core/unsavedEdits";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

/** A module fetch the test settles by hand. */
function deferredLoad<P extends object>() {
  const fetches: { resolve: (c: ComponentType<P>) => void; reject: (e: Error) => void }[] = [];
  const load = () =>
    new Promise<ComponentType<P>>((resolve, reject) => {
      fetches.push({ resolve, reject });
    });
  return { load, fetches };
}

class Caught extends Component<{ onError: (message: string) => void; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: Error) {
    this.props.onError(error.message);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

const named = (text: string) =>
  function Named() {
    return <p>{text}</p>;
  };

describe("lazyComponent", () => {
  it("renders in the same pass once preloaded, and fetches once however often it is asked", async () => {
    const { load, fetches } = deferredLoad<object>();
    const Lazy = lazyComponent(load);
    const first = Lazy.preload();
    void Lazy.preload();
    expect(fetches).toHaveLength(1);
    fetches[0].resolve(named("loaded part"));
    await first;
    render(
      <Suspense fallback={<p>waiting</p>}>
        <Lazy />
      </Suspense>,
    );
    // No fallback frame: the part is there synchronously.
    expect(screen.getByText("loaded part")).toBeTruthy();
    expect(screen.queryByText("waiting")).toBeNull();
  });

  it("keeps a failed fetch as the render's error until asked again", async () => {
    const { load, fetches } = deferredLoad<object>();
    const Lazy = lazyComponent(load);
    const failed = Lazy.preload();
    fetches[0].reject(new Error("offline"));
    await expect(failed).rejects.toThrow("offline");
    const again = Lazy.preload();
    expect(fetches).toHaveLength(2);
    fetches[1].resolve(named("second try"));
    await again;
    render(<Lazy />);
    expect(screen.getByText("second try")).toBeTruthy();
  });

  it("throws a failed fetch to the nearest boundary rather than fetching again on its own", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { load, fetches } = deferredLoad<object>();
    const Lazy = lazyComponent(load);
    const errors: string[] = [];
    render(
      <Caught onError={(message) => errors.push(message)}>
        <Suspense fallback={<p>waiting</p>}>
          <Lazy />
        </Suspense>
      </Caught>,
    );
    await act(async () => fetches[0].reject(new Error("gone")));
    await waitFor(() => expect(errors).toEqual(["gone"]));
    expect(fetches).toHaveLength(1);
  });
});

function screensFetchedOnDemand() {
  localStorage.setItem(ONBOARDED_KEY, "1");
  const inbox = deferredLoad<ScreenProps>();
  const knowledge = deferredLoad<ScreenProps>();
  const notUsed = () => new Promise<ComponentType<ScreenProps>>(() => {});
  const Sidebar = ({ navigate }: SidebarProps) => (
    <nav>
      <button type="button" onClick={() => navigate({ screen: "knowledge" })}>
        to knowledge
      </button>
    </nav>
  );
  const screens = {
    new: lazyComponent(notUsed),
    session: lazyComponent(notUsed),
    inbox: lazyComponent(inbox.load),
    knowledge: lazyComponent(knowledge.load),
    agents: lazyComponent(notUsed),
    settings: lazyComponent(notUsed),
    account: lazyComponent(notUsed),
  };
  const table: ScreenTable = {
    Sidebar,
    screens,
    preload: (which) => which.forEach((name) => void screens[name].preload().catch(() => {})),
  };
  const { client } = fakeDaemon({
    "GET /v1/repos": { body: [] },
    "GET /v1/meta": { body: { api_version: "1.0" } },
    "GET /v1/usage": { body: { providers: [], near: [] } },
    "GET /v1/providers/installed": { body: [] },
  });
  const route: Route = { screen: "inbox" };
  render(
    <ScreenTableContext.Provider value={table}>
      <AppProviders store={createAppStore()} client={client} initialRoute={route} />
    </ScreenTableContext.Provider>,
  );
  return { inbox, knowledge };
}

describe("screens fetched on demand in the shell", () => {
  it("shows the loading line for a first screen still on its way, then the screen", async () => {
    const { inbox } = screensFetchedOnDemand();
    await waitFor(() => expect(inbox.fetches).toHaveLength(1));
    expect(screen.getByTestId("main").textContent).toBe("Loading…");
    await act(async () => inbox.fetches[0].resolve(named("the inbox")));
    expect(await screen.findByText("the inbox")).toBeTruthy();
  });

  it("keeps the current screen while the next one's code comes in", async () => {
    const { inbox, knowledge } = screensFetchedOnDemand();
    await waitFor(() => expect(inbox.fetches).toHaveLength(1));
    await act(async () => inbox.fetches[0].resolve(named("the inbox")));
    await screen.findByText("the inbox");

    fireEvent.click(screen.getByRole("button", { name: "to knowledge" }));
    await waitFor(() => expect(knowledge.fetches).toHaveLength(1));
    expect(screen.getByText("the inbox")).toBeTruthy();
    expect(screen.queryByText("Loading…")).toBeNull();

    await act(async () => knowledge.fetches[0].resolve(named("the knowledge")));
    expect(await screen.findByText("the knowledge")).toBeTruthy();
    expect(screen.queryByText("the inbox")).toBeNull();
  });

  it("says a screen couldn't be fetched, in place of it, and Retry fetches it again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { inbox } = screensFetchedOnDemand();
    await waitFor(() => expect(inbox.fetches).toHaveLength(1));
    await act(async () => inbox.fetches[0].reject(new Error("the module is missing")));
    const alert = await screen.findByTestId("screen-failed");
    expect(alert.textContent).toContain("Couldn't show this screen: the module is missing");
    // The sidebar stays usable beside the failure.
    expect(screen.getByRole("button", { name: "to knowledge" })).toBeTruthy();

    expect(inbox.fetches).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(inbox.fetches).toHaveLength(2));
    await act(async () => inbox.fetches[1].resolve(named("the inbox")));
    expect(await screen.findByText("the inbox")).toBeTruthy();
    expect(screen.queryByTestId("screen-failed")).toBeNull();
  });
});

describe("an unsaved edit in the shell", () => {
  it("refuses to leave while held, brings the editor back and says why, then leaves once released", async () => {
    const { inbox, knowledge } = screensFetchedOnDemand();
    await waitFor(() => expect(inbox.fetches).toHaveLength(1));
    await act(async () => inbox.fetches[0].resolve(named("the inbox")));
    await screen.findByText("the inbox");

    const reveal = vi.fn();
    let release = () => {};
    act(() => {
      release = unsavedEdits.hold({ what: "The goal", reveal });
    });
    fireEvent.click(screen.getByRole("button", { name: "to knowledge" }));
    expect(reveal).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("unsaved-edit-notice").textContent).toBe("The goal isn't saved: save or discard it first.");
    expect(knowledge.fetches).toHaveLength(0);
    expect(screen.getByText("the inbox")).toBeTruthy();

    act(() => release());
    expect(screen.queryByTestId("unsaved-edit-notice")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "to knowledge" }));
    await waitFor(() => expect(knowledge.fetches).toHaveLength(1));
  });
});
