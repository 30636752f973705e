import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appUpdates, readAbout, type AboutInfo } from "../core/bridge";
import { updateStatus } from "./statusFixture";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { AboutSection } from "./AboutSection";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const about: AboutInfo = {
  version: "0.2.5",
  files: [
    { name: "LICENSE", text: "Vostrel licence text" },
    { name: "SCHEDULE-A", text: "Schedule text" },
    { name: "THIRD_PARTY_NOTICES.txt", text: null },
  ],
};

const status = updateStatus;

describe("AboutSection", () => {
  it("shows the version, the last check and the licence files, one open at a time", async () => {
    shell.on("about_read", about);
    render(<AboutSection read={readAbout} updates={appUpdates} status={status({ version: "0.2.4", last_checked: Date.now() / 1000 - 90 })} />);
    const section = screen.getByRole("region", { name: "About" });
    expect(section.id).toBe("about");
    await within(section).findByText("vostrel 0.2.5");
    const block = screen.getByTestId("about-update");
    expect(block.textContent).toContain("Version 0.2.4");
    expect(block.textContent).toContain("Last checked 1m ago");

    expect(screen.getByTestId("about-LICENSE").textContent).toContain("Vostrel License");
    expect(screen.getByTestId("about-SCHEDULE-A").textContent).toContain("Schedule A");
    const notices = screen.getByTestId("about-THIRD_PARTY_NOTICES.txt");
    expect(notices.textContent).toContain("Third-party notices");
    expect(notices.textContent).toContain("Not in this build (a development build carries no THIRD_PARTY_NOTICES.txt)");
    expect(within(notices).queryByRole("button")).toBeNull();

    const showLicense = within(screen.getByTestId("about-LICENSE")).getByRole("button", { name: "Show" });
    fireEvent.click(showLicense);
    expect(showLicense.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByTestId("about-LICENSE-text").textContent).toBe("Vostrel licence text");
    fireEvent.click(within(screen.getByTestId("about-SCHEDULE-A")).getByRole("button", { name: "Show" }));
    expect(screen.queryByTestId("about-LICENSE-text")).toBeNull();
    expect(showLicense.getAttribute("aria-expanded")).toBe("false");
    expect(screen.getByTestId("about-SCHEDULE-A-text").textContent).toBe("Schedule text");
    fireEvent.click(within(screen.getByTestId("about-SCHEDULE-A")).getByRole("button", { name: "Hide" }));
    expect(screen.queryByTestId("about-SCHEDULE-A-text")).toBeNull();
  });

  it.each([
    ["no status", null],
    ["a build that does not update itself, even with an install pending", status({ automatic: false, pending: "0.2.6" })],
  ])("shows no update block for %s", (_name, given) => {
    render(<AboutSection updates={appUpdates} status={given} />);
    expect(screen.queryByTestId("about-update")).toBeNull();
    expect(screen.getByText(given ? "vostrel 0.2.5" : "vostrel")).toBeTruthy();
    expect(screen.getByText("The app carries its license (LICENSE, SCHEDULE-A) and third-party notices; open it to read them here.")).toBeTruthy();
  });

  it("follows a check the section did not start: Checking… and disabled", () => {
    render(<AboutSection updates={appUpdates} status={status({ checking: true })} />);
    const button = screen.getByRole("button", { name: "Checking…" });
    expect(button).toHaveProperty("disabled", true);
    expect(screen.getByTestId("about-update").textContent).toContain("Not checked yet");
  });

  it.each([
    ["nothing newer", () => status(), "This is the latest version.", null],
    ["an install", () => status({ pending: "0.2.6" }), null, null],
    [
      "air-gapped",
      () => {
        throw "updates are off on this machine (air-gapped or app_updates off)";
      },
      null,
      "Could not check: updates are off on this machine (air-gapped or app_updates off).",
    ],
    [
      "a build without an update key",
      () => {
        throw "this build has no production update key";
      },
      null,
      "Could not check: this build has no production update key.",
    ],
  ])("Check now answering %s", async (_name, answer, message, alert) => {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    shell.on("app_update_check", async () => {
      await gate;
      return answer();
    });
    render(<AboutSection updates={appUpdates} status={status()} />);
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    expect(await screen.findByRole("button", { name: "Checking…" })).toHaveProperty("disabled", true);
    release();
    await screen.findByRole("button", { name: "Check now" });
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(message);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    // The status has no last check: a check that just failed leaves no "Not checked yet" beside its alert.
    expect(screen.getByTestId("about-update").textContent?.includes("Not checked yet")).toBe(alert === null);
  });

  it("a pending install restarts from the block and shows a failed restart", async () => {
    shell.on("app_restart", () => {
      throw "couldn't restart: `exec failed`";
    });
    render(<AboutSection updates={appUpdates} status={status({ pending: "0.2.6", last_checked: 1 })} />);
    const block = screen.getByTestId("about-update");
    expect(block.textContent).toContain("vostrel 0.2.6 is installed");
    expect(block.textContent).toContain("It starts the next time vostrel opens.");
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not restart: couldn't restart.");
  });

  it("reports a failed licence read", async () => {
    shell.on("about_read", () => {
      throw "couldn't read the resource folder";
    });
    render(<AboutSection read={readAbout} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Could not read the license files: couldn't read the resource folder.");
    await waitFor(() => expect(screen.queryByTestId("about-update")).toBeNull());
  });
});
