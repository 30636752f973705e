import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { PermissionRule, SavedAction } from "../../core/permissions";
import { unsavedEdits } from "../../core/unsavedEdits";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { answerOnceGone, heldAnswer } from "../../testing/teardown";
import { PermissionsSettings } from "./PermissionsSettings";

const PAST = 1_000;
const ALLOW_GIT: PermissionRule = {
  id: "r1",
  kind: "bash",
  match: "git ",
  match_type: "prefix",
  decision: "allow",
  label: "git",
  source: "user",
  expires: PAST,
  expired: true,
  exclusions: [{ kind: "bash", match: "git push*", match_type: "glob", describe: "git push…" }],
};
const DENY_RM: PermissionRule = { id: "r2", kind: "bash", match: "rm ", match_type: "prefix", decision: "deny", source: "preset", describe: "rm …" };
const POLICY = {
  preset: "balanced",
  presets: [
    { name: "balanced", description: "Asks for risky things", current: true },
    { name: "autonomous", description: "Runs without asking" },
  ],
  rules: [ALLOW_GIT, DENY_RM],
  groups: [{ name: "shell", baseline: "allow", subcategories: { install: "ask" } }],
  unmatched: "deny",
  saved: [],
};

function mount(routes: Record<string, RouteAnswer> = {}, props: { rule?: string; ask?: number } = {}) {
  const daemon = fakeDaemon({
    "GET /v1/permissions": { body: POLICY },
    "GET /v1/permissions/report": { body: { days: 7, decisions: 40, asks: 10, ask_rate: 0.25, causes: [{ reason: "npm install" }] } },
    ...routes,
  });
  const view = render(<PermissionsSettings client={daemon.client} {...props} />);
  return { daemon, view };
}

describe("PermissionsSettings", () => {
  it("shows the overview: preset, ask rate and groups falling back to the unmatched setting", async () => {
    mount();
    expect((await screen.findByTestId("preset-name")).parentElement!.textContent).toBe("Balanced · customized");
    expect(screen.getByTestId("ask-rate").textContent).toBe("10 asks in the last 7 days (25% of 40 requests); most from npm install.");
    const files = document.querySelector('[data-group="files"]') as HTMLElement;
    expect(within(files).getByText(/Denied by default · no overrides/)).toBeTruthy();
    const shell = document.querySelector('[data-group="shell"]') as HTMLElement;
    expect(within(shell).getByText(/Allowed by default · 1 override$/)).toBeTruthy();
  });

  it("sends inherit for an item and says it inherits the group's baseline", async () => {
    const { daemon } = mount({ "PUT /v1/permissions/groups": { body: {} } });
    fireEvent.click(await screen.findByRole("button", { name: "Show Shell items" }));
    const install = within(screen.getByTestId("group-shell")).getByRole("group", { name: "Package installs level" });
    fireEvent.click(within(install).getByRole("button", { name: "Inherit" }));
    expect((await screen.findByTestId("permissions-feedback")).textContent).toBe("Package installs: inherits Allow.");
    expect(daemon.calls.find((c) => c.key === "PUT /v1/permissions/groups")!.body).toEqual({ groups: { shell: { subcategories: { install: "inherit" } } } });
  });

  it("removes a rule and restores it by Undo with its exceptions on the new id", async () => {
    const { daemon } = mount({
      "DELETE /v1/permissions/rules/r1": { body: {} },
      "POST /v1/permissions/rules": { body: { id: "r9" } },
      "POST /v1/permissions/rules/r9/exceptions": { body: {} },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Open advanced view" }));
    const row = document.querySelector('[data-rule="r1"]') as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Remove Run commands rule" }));
    expect((await screen.findByTestId("permissions-feedback")).textContent).toBe("Run commands rule removed. Other matching rules still apply.");
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(screen.getByTestId("permissions-feedback").textContent).toBe("Rule restored."));
    const writes = daemon.calls.filter((c) => !c.key.startsWith("GET"));
    expect(writes).toEqual([
      { key: "DELETE /v1/permissions/rules/r1", body: {} },
      { key: "POST /v1/permissions/rules", body: { kind: "bash", match: "git ", match_type: "prefix", decision: "allow", label: "git" } },
      { key: "POST /v1/permissions/rules/r9/exceptions", body: { kind: "bash", match: "git push*", match_type: "glob" } },
    ]);
  });

  it("names a rule's whole pattern in its title, where the column cuts a long one short", async () => {
    const long = "git push --force-with-lease origin refs/heads/release/2026-12-17-hotfix-for-the-checkout";
    mount({ "GET /v1/permissions": { body: { ...POLICY, rules: [{ ...DENY_RM, id: "r3", describe: long }] } } });
    fireEvent.click(await screen.findByRole("button", { name: "Open advanced view" }));
    const row = document.querySelector('[data-rule="r3"]') as HTMLElement;
    expect(within(row).getByText(long).getAttribute("title")).toBe(long);
  });

  it("opens the rule a route names once per ask number", async () => {
    const { view, daemon } = mount({}, { rule: "r2", ask: 1 });
    expect((await screen.findByTestId("rule-editor")).textContent).toContain("Edit rule");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    view.rerender(<PermissionsSettings client={daemon.client} rule="r2" ask={1} />);
    expect(screen.queryByTestId("rule-editor")).toBeNull();
    view.rerender(<PermissionsSettings client={daemon.client} rule="r2" ask={2} />);
    expect(await screen.findByTestId("rule-editor")).toBeTruthy();
    view.rerender(<PermissionsSettings client={daemon.client} rule="nope" ask={3} />);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByTestId("rule-editor")).toBeNull();
  });

  it.each(["Open advanced view", "Manage saved actions", "Activity"])("brings the section into view when %s replaces the overview, and not when it first shows", async (button) => {
    const scrolled: Element[] = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      mount();
      fireEvent.click(await screen.findByRole("button", { name: button }));
      await screen.findByRole("button", { name: "← Back to permissions" });
      expect(scrolled).toEqual([screen.getByTestId("permissions-settings")]);
      fireEvent.click(screen.getByRole("button", { name: "← Back to permissions" }));
      expect(scrolled).toHaveLength(1);
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });

  it("auto-resolves a new allow against an existing deny by carving the deny out of the new rule", async () => {
    const { daemon } = mount({
      "POST /v1/permissions/rules": { body: { id: "n1" } },
      "POST /v1/permissions/rules/n1/exceptions": { body: {} },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Open advanced view" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add rule" }));
    fireEvent.change(screen.getByLabelText("Match"), { target: { value: "prefix" } });
    fireEvent.change(screen.getByLabelText("Target"), { target: { value: "rm -rf build" } });
    fireEvent.change(screen.getByLabelText("Decision"), { target: { value: "allow" } });
    fireEvent.click(screen.getByRole("button", { name: "Save rule" }));
    const review = await screen.findByTestId("conflict-review");
    expect(review.textContent).toContain("1 conflict found");
    expect(review.textContent).toContain("Until resolved: Deny wins on the shared requests.");
    fireEvent.click(within(review).getByRole("button", { name: "Auto-resolve" }));
    expect((await screen.findByTestId("permissions-feedback")).textContent).toBe("Conflict resolved: the stricter decision wins where the rules meet.");
    const writes = daemon.calls.filter((c) => !c.key.startsWith("GET"));
    expect(writes.map((c) => c.key)).toEqual(["POST /v1/permissions/rules", "POST /v1/permissions/rules/n1/exceptions"]);
    expect(writes[0].body).toMatchObject({ kind: "bash", match: "rm -rf build", match_type: "prefix", decision: "allow", limits: null, expires: null });
    expect(writes[1].body).toEqual({ kind: "bash", match: "rm ", match_type: "prefix" });
  });

  const SAVED: SavedAction = { id: "s1", kind: "read", pattern: "src/**", decision: "allow", scope: "general", life: "forever" };
  // Each editor: the view that lists it, the button that opens it, and typing into it.
  const editors: [string, string, string, string, string, () => void][] = [
    ["rule editor", "rule-editor", "The rule", "Open advanced view", "+ Add rule", () => fireEvent.change(screen.getByLabelText("Target"), { target: { value: "npm publish" } })],
    [
      "saved-action editor",
      "saved-editor",
      "The saved action",
      "Manage saved actions",
      "Edit Read files saved action",
      () => {
        fireEvent.change(screen.getByLabelText("Scope"), { target: { value: "specific" } });
        fireEvent.change(screen.getByLabelText("Specific target"), { target: { value: "src/app.ts" } });
      },
    ],
  ];
  const waysOut: [string, () => void][] = [
    ["a click beside it", () => fireEvent.click(screen.getByTestId("sheet-backdrop"))],
    ["its close button", () => fireEvent.click(screen.getByRole("button", { name: "Close sheet" }))],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
  ];
  const cases = editors.flatMap((editor) => waysOut.map((way) => [`${editor[0]} on ${way[0]}`, ...editor, way[1]] as const));

  it.each(cases)("the %s keeps typed text and says why; Cancel then discards it", async (_case, _name, testId, what, view, opener, type, leave) => {
    mount({ "GET /v1/permissions": { body: { ...POLICY, saved: [SAVED] } } });
    fireEvent.click(await screen.findByRole("button", { name: view }));
    const open = () => fireEvent.click(screen.getByRole("button", { name: opener }));
    open();
    leave();
    expect(screen.queryByTestId(testId)).toBeNull();
    open();
    type();
    expect(unsavedEdits.newest()?.what).toBe(what);
    act(leave);
    expect(screen.getByTestId(testId)).toBeTruthy();
    expect(screen.getByTestId("editor-kept").textContent).toBe(`${what} isn't saved: save or discard it first.`);
    expect(document.activeElement).toBe(within(screen.getByTestId(testId)).getAllByRole("combobox")[0]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByTestId(testId)).toBeNull();
    expect(unsavedEdits.newest()).toBeUndefined();
  });

  it.each([
    ["a new rule", "advanced", "+ Add rule"],
    ["a rule", "advanced", "Edit Run commands rule"],
    ["a saved action", "saved", "Edit Read files saved action"],
  ])("gives the keyboard back to what opened %s when its editor closes", async (_name, view, opener) => {
    mount({ "GET /v1/permissions": { body: { ...POLICY, rules: [ALLOW_GIT], saved: [SAVED] } } });
    fireEvent.click(await screen.findByRole("button", { name: view === "saved" ? "Manage saved actions" : "Open advanced view" }));
    const button = screen.getByRole("button", { name: opener });
    button.focus();
    fireEvent.click(button);
    expect(document.activeElement).not.toBe(button);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(button);
  });

  it.each([
    ["the policy", "GET /v1/permissions", async () => {}],
    [
      "a saved rule",
      "POST /v1/permissions/rules",
      async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Open advanced view" }));
        fireEvent.click(screen.getByRole("button", { name: "+ Add rule" }));
        fireEvent.change(screen.getByLabelText("Target"), { target: { value: "npm publish" } });
        fireEvent.click(screen.getByRole("button", { name: "Save rule" }));
      },
    ],
  ])("sets no state from %s answered once the section is gone", async (_name, route, act_) => {
    const held = heldAnswer(route === "GET /v1/permissions" ? POLICY : { id: "n1" });
    const { view } = mount({ [route]: held.answer });
    await act_();
    expect(await answerOnceGone(held, view.unmount)).toBeNull();
  });
});
