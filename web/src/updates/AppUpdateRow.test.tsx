import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appUpdater, readAbout, releaseBuildUpdater } from "../core/bridge";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { AppUpdateRow, ReleaseBuildRows } from "./AppUpdateRow";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

/** A command that answers only when the test says so, exposing its progress channel. */
function held(cmd: string) {
  const state: { channel: number | null; args: Record<string, unknown> | null; answer: (value: unknown) => void; fail: (text: string) => void } = {
    channel: null,
    args: null,
    answer: () => {},
    fail: () => {},
  };
  shell.on(cmd, (args: Record<string, unknown>) => {
    state.args = args;
    state.channel = (args.onProgress as { __channel__: number } | undefined)?.__channel__ ?? null;
    return new Promise((resolve, reject) => {
      state.answer = resolve;
      state.fail = reject;
    });
  });
  return state;
}

const rowText = (testId: string) => screen.getByTestId(testId).textContent ?? "";

describe("ReleaseBuildRows", () => {
  it("installs the release branch's build with live progress and ends ready to restart", async () => {
    const install = held("app_release_build_install");
    render(<ReleaseBuildRows updater={releaseBuildUpdater} version="0.2.5" />);
    expect(screen.queryByTestId("return-to-stable-row")).toBeNull();
    expect(rowText("release-build-row")).toContain("Installs the newest build of the release branch, before it ships.");

    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(install.channel).not.toBeNull());
    expect(screen.getByRole("button", { name: "Installing…" })).toHaveProperty("disabled", true);
    expect(rowText("release-build-row")).toContain("Checking the release branch's latest build…");

    const steps = [
      [{ kind: "found", version: "0.2.6+release.4.0123456789ab" }, "Found vostrel 0.2.6+release.4.0123456789ab."],
      [{ kind: "downloading", downloaded: 1_234_567, total: 10_000_000 }, "Downloading vostrel 0.2.6+release.4.0123456789ab: 1.2 of 10.0 MB"],
      [{ kind: "downloading", downloaded: 2_500_000, total: 10_000_000 }, "Downloading vostrel 0.2.6+release.4.0123456789ab: 2.5 of 10.0 MB"],
      [{ kind: "installing" }, "Installing vostrel 0.2.6+release.4.0123456789ab…"],
    ] as const;
    for (const [event, text] of steps) {
      shell.emit(install.channel!, event);
      await waitFor(() => expect(rowText("release-build-row")).toContain(text));
      if (event.kind === "downloading") {
        const bar = screen.getByRole("progressbar", { name: "Download" });
        expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual([String(event.downloaded), String(event.total)]);
      }
    }
    expect(screen.queryByRole("progressbar")).toBeNull();

    install.answer("0.2.6+release.4.0123456789ab");
    await waitFor(() => expect(rowText("release-build-row")).toContain("vostrel 0.2.6+release.4.0123456789ab is installed. Restart to use it."));
    shell.on("app_restart", () => new Promise(() => {}));
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Restart" })).toHaveProperty("disabled", true));
  });

  it("shows a download with no total as a running figure and an indeterminate bar", async () => {
    const install = held("app_release_build_install");
    render(<ReleaseBuildRows updater={releaseBuildUpdater} version={null} />);
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(install.channel).not.toBeNull());
    shell.emit(install.channel!, { kind: "found", version: "0.2.6" }, { kind: "downloading", downloaded: 1_234_567, total: null });
    await waitFor(() => expect(rowText("release-build-row")).toContain("Downloading vostrel 0.2.6: 1.2 MB"));
    const bar = screen.getByRole("progressbar", { name: "Download" });
    expect([bar.hasAttribute("aria-valuenow"), bar.hasAttribute("aria-valuemax")]).toEqual([false, false]);
    install.answer(null);
    await waitFor(() => expect(rowText("release-build-row")).toContain("This is the release branch's latest build already."));
    expect(screen.getByRole("button", { name: "Install" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["a download-status failure wholly in backquotes", "`Download request failed with status: 404 Not Found`", "Could not install: Download request failed with status: 404 Not Found."],
    ["a busy slot", "an app update is already being installed", "Could not install: an app update is already being installed."],
  ])("reports %s and goes back to idle", async (_name, failure, alert) => {
    const install = held("app_release_build_install");
    render(<ReleaseBuildRows updater={releaseBuildUpdater} version="0.2.5" />);
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(install.channel).not.toBeNull());
    install.fail(failure);
    expect((await screen.findByRole("alert")).textContent).toBe(alert);
    expect(rowText("release-build-row")).toContain("Installs the newest build of the release branch, before it ships.");
    expect(screen.getByRole("button", { name: "Install" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["0.2.5+release.3.0123456789ab", true],
    ["0.2.5", false],
    ["0.2.6-rc.1", false],
  ])("offers the return to stable on %s: %s", (version, shown) => {
    render(<ReleaseBuildRows updater={releaseBuildUpdater} version={version} />);
    expect(screen.queryByTestId("return-to-stable-row") !== null).toBe(shown);
  });

  it("returns to stable: nothing newer, then an offer that Cancel withdraws and Confirm installs", async () => {
    let offer: string | null = null;
    shell.on("app_stable_check", () => offer);
    const back = held("app_return_to_stable");
    render(<ReleaseBuildRows updater={releaseBuildUpdater} version="0.2.5+release.3.0123456789ab" />);
    const row = () => within(screen.getByTestId("return-to-stable-row"));

    fireEvent.click(row().getByRole("button", { name: "Return to stable" }));
    await waitFor(() => expect(rowText("return-to-stable-row")).toContain("The stable release is not newer than this build."));
    expect(row().getByRole("button", { name: "Return to stable" })).toBeTruthy();

    offer = "0.2.4";
    fireEvent.click(row().getByRole("button", { name: "Return to stable" }));
    await waitFor(() => expect(rowText("return-to-stable-row")).toContain("Installs vostrel 0.2.4 stable; restart to finish."));
    fireEvent.click(row().getByRole("button", { name: "Cancel" }));
    expect(rowText("return-to-stable-row")).toContain("Goes back to the current stable release, even at this version.");

    fireEvent.click(row().getByRole("button", { name: "Return to stable" }));
    fireEvent.click(await row().findByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(back.args).not.toBeNull());
    expect(back.args!.version).toBe("0.2.4");
    expect(rowText("return-to-stable-row")).toContain("Checking the release branch's latest build…");
    back.answer("0.2.4");
    await waitFor(() => expect(rowText("return-to-stable-row")).toContain("vostrel 0.2.4 is installed. Restart to use it."));
  });
  it("a failed stable check is reported and frees the button, which reads Checking… meanwhile", async () => {
    const check = held("app_stable_check");
    render(<ReleaseBuildRows updater={releaseBuildUpdater} version="0.2.5+release.3.0123456789ab" />);
    const row = within(screen.getByTestId("return-to-stable-row"));
    fireEvent.click(row.getByRole("button", { name: "Return to stable" }));
    expect(await row.findByRole("button", { name: "Checking…" })).toHaveProperty("disabled", true);
    check.fail("only staff can do this");
    expect((await row.findByRole("alert")).textContent).toBe("Could not install: only staff can do this.");
    expect(row.getByRole("button", { name: "Return to stable" })).toHaveProperty("disabled", false);
    expect(rowText("return-to-stable-row")).toContain("Goes back to the current stable release, even at this version.");
  });
});

describe("AppUpdateRow", () => {
  const client = (staff: boolean | "fail") => ({
    debug: () => (staff === "fail" ? Promise.reject(new Error("down")) : Promise.resolve({ staff, enabled: false })),
  });

  it.each([
    ["a customer", false],
    ["a failed staff probe", "fail" as const],
  ])("shows nothing to %s", async (_name, staff) => {
    const answer = client(staff).debug();
    const { container } = render(<AppUpdateRow client={{ debug: () => answer }} updater={appUpdater} release={releaseBuildUpdater} />);
    await act(() => answer.then(() => {}, () => {}));
    expect(container.innerHTML).toBe("");
  });

  it("installs the newest build for staff, then restarts; a failure shows under the block", async () => {
    let answer: () => unknown = () => "0.2.6";
    shell.on("app_update_install", () => answer());
    shell.on("about_read", { version: "0.2.5+release.3.0123456789ab", files: [] });
    render(<AppUpdateRow client={client(true)} updater={appUpdater} release={releaseBuildUpdater} readAbout={readAbout} />);
    const row = await screen.findByTestId("app-update-row");
    expect(row.textContent).toContain("Checks for a newer build of this app (a beta checks the beta channel) and installs it.");
    await screen.findByTestId("return-to-stable-row");

    answer = () => {
      throw "`Download request failed with status: 500`";
    };
    fireEvent.click(within(row).getByRole("button", { name: "Update" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not update: Download request failed with status: 500.");

    answer = () => null;
    fireEvent.click(within(row).getByRole("button", { name: "Update" }));
    await waitFor(() => expect(row.textContent).toContain("This is the latest build."));
    expect(screen.queryByRole("alert")).toBeNull();

    answer = () => "0.2.6";
    fireEvent.click(within(row).getByRole("button", { name: "Update" }));
    await waitFor(() => expect(row.textContent).toContain("vostrel 0.2.6 is installed. Restart to use it."));
    shell.on("app_restart", () => {
      throw "couldn't restart";
    });
    fireEvent.click(within(row).getByRole("button", { name: "Restart" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not update: couldn't restart.");
    expect(within(row).getByRole("button", { name: "Restart" })).toHaveProperty("disabled", false);
  });
});
