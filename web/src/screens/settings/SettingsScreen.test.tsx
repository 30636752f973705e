import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { RouteAnswer } from "../../testing/fakeDaemon";
import { CONFIG_FIELDS } from "./settingsModel";
import { SettingField } from "./settingsParts";
import { mountSettings } from "../../testing/settingsTestKit";

const REPO = "/home/u/shop";

const REPOS = [{ repo_root: REPO, name: "shop" }];
const mount = (routes: Record<string, RouteAnswer>, repos = REPOS) => mountSettings(routes, repos);

const saveButton = () => screen.getByRole("button", { name: "Save your settings" }) as HTMLButtonElement;

describe("setting fields", () => {
  it.each(CONFIG_FIELDS.map((field) => [field.key, field.kind, field] as const))("gives the %s control (%s) the id setting-<key>", (key, kind, field) => {
    render(<SettingField field={field} value={field.fallback} edited={false} onChange={() => undefined} />);
    const control = document.getElementById(`setting-${key}`);
    expect(control?.matches(kind === "boolean" ? "[role=switch]" : "input, textarea, select")).toBe(true);
  });
});

describe("settings screen", () => {
  it("sends a number field as a number, and an emptied one blocks saving and says which", async () => {
    let user: Record<string, unknown> = { max_agents: 5 };
    const daemon = mount({
      "GET /v1/config": async () => ({ body: { user, repo: {}, overrides: {}, keys: [] } }),
      "PATCH /v1/config": async () => {
        user = { max_agents: 8 };
        return { body: { updated: ["max_agents"], path: "/home/u/.vostrel/config.json" } };
      },
    });
    const input = (await screen.findByLabelText("Workers at once")) as HTMLInputElement;
    fireEvent.change(input, { target: { value: "" } });
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByText(/Workers at once needs a number/)).toBeTruthy();
    fireEvent.click(saveButton());
    fireEvent.change(input, { target: { value: "8" } });
    expect(screen.getByText("1 change, for every project")).toBeTruthy();
    fireEvent.click(saveButton());
    expect(await screen.findByText("Saved max_agents for every project to /home/u/.vostrel/config.json")).toBeTruthy();
    const patches = daemon.calls.filter((call) => call.key === "PATCH /v1/config");
    expect(patches).toEqual([{ key: "PATCH /v1/config", body: { scope: "user", values: { max_agents: 8 } } }]);
  });

  it("keeps an unsaved edit across a reload caused by clearing an override", async () => {
    let user: Record<string, unknown> = { max_agents: 5, autopilot: true };
    const overrides: Record<string, string> = { autopilot: "local" };
    const daemon = mount({
      "GET /v1/config": async () => ({ body: { user, repo: { autopilot: false }, overrides, keys: [] } }),
      "PATCH /v1/config": async () => {
        delete overrides.autopilot;
        user = { ...user, plan_first: true };
        return { body: { updated: ["autopilot"], path: "x" } };
      },
    });
    fireEvent.change(await screen.findByLabelText("Workers at once"), { target: { value: "2" } });
    expect(screen.getByText("Off in this project")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear override" }));
    await waitFor(() => expect(screen.queryByText("Off in this project")).toBeNull());
    expect(daemon.calls.find((call) => call.key === "PATCH /v1/config")?.body).toEqual({ scope: "repo", repo: REPO, unset: ["autopilot"] });
    expect((screen.getByLabelText("Workers at once") as HTMLInputElement).value).toBe("2");
    expect(screen.getByText("1 change, for every project")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Plan first" }).getAttribute("aria-checked")).toBe("true");
  });

  it("saves project checks to the repository and leaves no change after the reload", async () => {
    let repo: Record<string, unknown> = { checks: ["npm test"] };
    const daemon = mount({
      "GET /v1/config": async () => ({ body: { user: {}, repo, overrides: {}, keys: [] } }),
      "PATCH /v1/config": async () => {
        repo = { checks: ["npm test", "npm run lint"] };
        return { body: { updated: ["checks"], path: `${REPO}/.vostrel/config.local.json` } };
      },
    });
    const checks = await screen.findByLabelText("Checks");
    fireEvent.change(checks, { target: { value: "npm test\n\n  npm run lint  \n" } });
    const bar = screen.getByRole("region", { name: "Project changes" });
    fireEvent.click(within(bar).getByRole("button", { name: "Save" }));
    expect(await screen.findByText(`Saved checks to ${REPO}/.vostrel/config.local.json`)).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Project changes" })).toBeNull();
    expect(daemon.calls.find((call) => call.key === "PATCH /v1/config")?.body).toEqual({ scope: "repo", repo: REPO, values: { checks: ["npm test", "npm run lint"] } });
  });

  it("with no repositories asks without one and shows no project rules", async () => {
    const daemon = mount({ "GET /v1/config": { body: { user: {}, repo: {}, overrides: {}, keys: [] } } }, []);
    expect(await screen.findByText("No repo yet: start a session in one and it shows here.")).toBeTruthy();
    await screen.findByLabelText("Workers at once");
    expect(daemon.requests).toContain("GET /v1/config");
    expect(screen.queryByLabelText("Checks")).toBeNull();
  });

  it("shows a load failure with Retry, and the other sections still work", async () => {
    let fail = true;
    mount({
      "GET /v1/config": async () => (fail ? { status: 500, body: { error: { code: "x", message: "disk gone" } } } : { body: { user: {}, repo: {}, keys: [] } }),
    });
    expect(await screen.findByText(/Could not load settings: disk gone/)).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Engine & health" })).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByLabelText("Workers at once")).toBeTruthy();
  });

  it("sends a Claude permission mode only when it changes", async () => {
    const daemon = mount({
      "GET /v1/config": { body: { user: {}, repo: {}, keys: [] } },
      "PATCH /v1/user-settings": { body: { claude_permission_mode: "auto" } },
    });
    const group = await screen.findByRole("radiogroup", { name: "Claude permission mode" });
    await waitFor(() => expect(within(group).getByRole("radio", { name: "Normal" }).getAttribute("aria-checked")).toBe("true"));
    fireEvent.click(within(group).getByRole("radio", { name: "Normal" }));
    fireEvent.click(within(group).getByRole("radio", { name: "Auto" }));
    await waitFor(() => expect(within(group).getByRole("radio", { name: "Auto" }).getAttribute("aria-checked")).toBe("true"));
    expect(daemon.calls.filter((call) => call.key === "PATCH /v1/user-settings").map((call) => call.body)).toEqual([{ claude_permission_mode: "auto" }]);
  });
});
