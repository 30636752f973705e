import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appUpdates, changelogUrl, openUrl } from "../core/bridge";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { AppUpdateCard } from "./AppUpdateCard";
import { openWebAddress } from "./updateText";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  shell.on("open_url", null);
});
afterEach(() => shell.uninstall());

const commands = () => shell.calls.map((call) => call.cmd);

describe("AppUpdateCard", () => {
  it("a pending update restarts, stays busy while the restart never answers, and opens What's new", async () => {
    shell.on("app_restart", () => new Promise(() => {}));
    render(<AppUpdateCard item={{ kind: "pending", version: "0.2.6" }} updates={appUpdates} openUrl={openUrl} />);
    const card = screen.getByRole("article", { name: "App update" });
    expect(card.dataset.kind).toBe("pending");
    expect(screen.getByRole("heading").textContent).toBe("vostrel 0.2.6 is installed");
    expect(card.textContent).toContain("It starts the next time vostrel opens; restart whenever suits you.");
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    await waitFor(() => expect(commands()).toContain("app_restart"));
    expect(screen.getByRole("button", { name: "Restart to update" })).toHaveProperty("disabled", true);

    const whatsNew = screen.getByRole("button", { name: "What's new" });
    expect(whatsNew).toHaveProperty("disabled", false);
    fireEvent.click(whatsNew);
    await waitFor(() => expect(shell.calls.find((call) => call.cmd === "open_url")?.args).toEqual({ url: changelogUrl("0.2.6") }));
  });

  it("an updated card dismisses; a failed dismissal keeps the card with a plain alert and frees the button", async () => {
    let fail = true;
    shell.on("app_update_dismiss", () => {
      if (fail) throw "couldn't save app-update.json: `disk full`";
      return null;
    });
    render(<AppUpdateCard item={{ kind: "updated", version: "0.2.5" }} updates={appUpdates} openUrl={openUrl} />);
    expect(screen.getByRole("heading").textContent).toBe("Updated to vostrel 0.2.5");
    expect(screen.queryByText(/It starts the next time/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect((await screen.findByRole("alert")).textContent).toBe("couldn't save app-update.json.");
    expect(screen.getByRole("button", { name: "Dismiss" })).toHaveProperty("disabled", false);

    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(commands().filter((cmd) => cmd === "app_update_dismiss")).toHaveLength(2);
    expect(screen.getByTestId("app-update-card")).toBeTruthy();
  });

  it("a failure to open What's new shows nothing", async () => {
    shell.on("open_url", () => {
      throw "couldn't open it: no handler";
    });
    render(<AppUpdateCard item={{ kind: "updated", version: "0.2.5" }} updates={appUpdates} openUrl={openUrl} />);
    fireEvent.click(screen.getByRole("button", { name: "What's new" }));
    await waitFor(() => expect(commands()).toContain("open_url"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("openWebAddress", () => {
  it.each([
    ["https://kelvaran.com/vostrel/changelog/#0.2.6", true],
    ["http://localhost:8080/x", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["vostrel://x", false],
  ])("%s opens: %s", (url, opens) => {
    const opened: string[] = [];
    openWebAddress(async (address) => {
      opened.push(address);
    }, url);
    expect(opened).toEqual(opens ? [url] : []);
  });
});
