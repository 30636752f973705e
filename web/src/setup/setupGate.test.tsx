import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { bytes, fakeSetup, report } from "../testing/fakeSetup";
import { installAdditions } from "./EngineSetupScreen";
import { SetupGate } from "./SetupGate";

const APP = "the app";

function renderGate(fake: ReturnType<typeof fakeSetup>) {
  return render(<SetupGate setup={fake.bridge}>{() => <p>{APP}</p>}</SetupGate>);
}

async function openSetup(fake: ReturnType<typeof fakeSetup>) {
  renderGate(fake);
  await screen.findByRole("main", { name: "Set up vostrel" });
  // Let the detection settle before the test acts.
  await act(async () => {});
}

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("SetupGate", () => {
  it("keeps asking while the engine says it is starting, then shows the app", async () => {
    const fake = fakeSetup({ connects: ["engine starting: the daemon has no record yet", "engine starting: still", null] });
    renderGate(fake);
    expect(screen.getByTestId("starting").textContent).toContain("Starting vostrel…");
    expect(await screen.findByText(APP, {}, { timeout: 5000 })).toBeTruthy();
    expect(fake.bridge.connect).toHaveBeenCalledTimes(3);
    expect(fake.bridge.detect).not.toHaveBeenCalled();
  });

  it.each([
    ["an engine too old for the app", "engine too old: the vostrel on PATH has no `daemon` command", "This vostrel engine is out of date: update the app.", []],
    // Word for word, its command shown as code rather than in backquotes.
    ["any other failure", "wsl.exe failed: no distribution (run `wsl --install`)", "wsl.exe failed: no distribution (run wsl --install)", ["wsl --install"]],
  ])("opens the setup screen for %s", async (_name, failure, shown, code) => {
    const fake = fakeSetup({ connects: [failure] });
    await openSetup(fake);
    const reason = screen.getByTestId("first-run-reason");
    expect(reason.textContent).toBe(shown);
    expect([...reason.querySelectorAll("code")].map((element) => element.textContent)).toEqual(code);
    expect(screen.getByTestId("onboarding").dataset.step).toBe("engine");
    expect(screen.queryByText(APP)).toBeNull();
    // Before any install both ways on are offered, and no log.
    expect(screen.getByRole("button", { name: "Install vostrel's engine" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try starting it again" })).toBeTruthy();
    expect(screen.queryByTestId("engine-install")).toBeNull();
  });

  it("installs with live output and opens the app once the engine answers", async () => {
    const fake = fakeSetup({ connects: ["no engine", null] });
    await openSetup(fake);
    click("Install vostrel's engine");
    await act(async () => {});
    const follow = fake.attached[1];
    expect(screen.getByTestId("engine-install").dataset.state).toBe("running");
    act(() => follow.onData(bytes("\x1b[32mdownloading uv\x1b[0m\r\n")));
    act(() => follow.onData(bytes("installed vostrel 0.9.0\r\n")));
    const lines = within(screen.getByTestId("engine-install-lines")).getAllByRole("listitem");
    expect(lines.map((li) => li.textContent)).toEqual(["downloading uv", "installed vostrel 0.9.0"]);
    expect(screen.queryByRole("button", { name: "Install vostrel's engine" })).toBeNull();
    act(() => follow.onExit(0));
    expect(await screen.findByText(APP)).toBeTruthy();
    expect(fake.bridge.connect).toHaveBeenCalledTimes(2);
  });

  it("reports a failed install with its exit code, and a retry ignores the earlier attempt", async () => {
    const fake = fakeSetup({ connects: ["no engine"] });
    await openSetup(fake);
    click("Install vostrel's engine");
    await act(async () => {});
    const first = fake.attached[1];
    act(() => first.onData(bytes("error: uv failed\n")));
    act(() => first.onExit(2));
    const failed = screen.getByTestId("engine-install-failed");
    expect(failed.textContent).toContain("Install failed. It stopped (exit 2); its last lines are above.");
    expect(screen.getByTestId("engine-install").dataset.state).toBe("failed");
    act(() => first.onExit(0)); // A second exit of one attempt changes nothing.
    expect(fake.bridge.connect).toHaveBeenCalledTimes(1);

    click("Retry");
    await act(async () => {});
    expect(fake.closed).toBeGreaterThan(0);
    act(() => first.onData(bytes("late line\n")));
    act(() => first.onExit(0));
    expect(screen.getByTestId("engine-install").dataset.state).toBe("running");
    expect(screen.queryByTestId("engine-install-lines")).toBeNull();
    expect(fake.bridge.connect).toHaveBeenCalledTimes(1);
  });

  it("says when the install didn't start, and when the attach failed", async () => {
    const fake = fakeSetup({ connects: ["no engine"], installAnswer: "an install is already running" });
    await openSetup(fake);
    click("Install vostrel's engine");
    expect((await screen.findByTestId("engine-install-failed")).textContent).toContain(
      "The install didn't start: an install is already running.",
    );
    fake.installAnswer = null;
    click("Retry");
    await act(async () => {});
    act(() => fake.attached[fake.attached.length - 1].onError("poisoned lock: another task failed inside"));
    expect(screen.getByTestId("engine-install-failed").textContent).toContain("poisoned lock: another task failed inside.");
  });

  it("keeps only the output's tail: at most 50 lines", async () => {
    const fake = fakeSetup({ connects: ["no engine"] });
    await openSetup(fake);
    click("Install vostrel's engine");
    await act(async () => {});
    const many = Array.from({ length: 3000 }, (_, i) => `line ${i}`).join("\n");
    act(() => fake.attached[1].onData(bytes(many)));
    const lines = within(screen.getByTestId("engine-install-lines")).getAllByRole("listitem");
    expect(lines.map((li) => li.textContent)).toEqual(["line 2994", "line 2995", "line 2996", "line 2997", "line 2998", "line 2999"]);
  });

  it("rejoins an install that runs when the screen opens (a page load during an install)", async () => {
    const fake = fakeSetup({ connects: ["no engine", null] });
    await openSetup(fake);
    expect(fake.attached).toHaveLength(1);
    act(() => fake.attached[0].onData(bytes("resolving packages\n")));
    expect(screen.getByTestId("engine-install").dataset.state).toBe("running");
    expect(screen.queryByRole("button", { name: "Install vostrel's engine" })).toBeNull();
    act(() => fake.attached[0].onExit(0));
    expect(await screen.findByText(APP)).toBeTruthy();
  });

  it("finding no install to rejoin leaves the screen as it was", async () => {
    const fake = fakeSetup({ connects: ["no engine"] });
    await openSetup(fake);
    act(() => fake.attached[0].onError("no install has started"));
    expect(screen.queryByTestId("engine-install")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed start says why, offers Retry and asks what is set up again", async () => {
    const fake = fakeSetup({ connects: ["no engine", "the vostrel daemon didn't start: exit 1 (see `vostrel doctor`)"] });
    await openSetup(fake);
    expect(fake.bridge.detect).toHaveBeenCalledTimes(1);
    click("Try starting it again");
    expect((await screen.findByRole("alert")).textContent).toBe("The engine didn't start: the vostrel daemon didn't start: exit 1.");
    expect(fake.bridge.detect).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  it("names what an install adds in the lede", async () => {
    const fake = fakeSetup({ connects: ["no engine"], report: report({ uv: "/home/u/.local/bin/uv" }, "/home/linuxbrew/.linuxbrew/bin/brew") });
    await openSetup(fake);
    expect(screen.getByRole("main").textContent).toContain("Installing it adds vostrel, tmux (with Homebrew), takes about a minute");
  });
});

describe("installAdditions", () => {
  it.each([
    ["no report", null, "uv, vostrel"],
    ["nothing found", report({}), "uv, vostrel"],
    ["uv found, tmux missing, Homebrew there", report({ uv: "/u" }, "/brew"), "vostrel, tmux (with Homebrew)"],
    ["tmux missing without Homebrew", report({ uv: "/u" }), "vostrel"],
    ["tmux found", report({ tmux: "/usr/bin/tmux" }, "/brew"), "uv, vostrel"],
    ["a path that is empty counts as missing", report({ uv: "" }), "uv, vostrel"],
  ])("%s", (_name, given, expected) => {
    expect(installAdditions(given)).toBe(expected);
  });
});
