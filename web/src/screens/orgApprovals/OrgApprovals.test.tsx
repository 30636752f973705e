import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { OrgApprovals } from "./OrgApprovals";

const RECORD = {
  identity: { org_id: "o1", sub: "u1", role: "owner" },
  members: [{ sub: "u2", email: "b@x.io", role: "member" }],
  roles: [
    { name: "owner", builtin: true, holders: ["u1"], permissions: ["org.admin"] },
    { name: "member", builtin: true, holders: ["u2"] },
  ],
  policy: { version: 4, roles: {}, permission_grants: { allow: true, kinds: ["read"] } },
  can_edit_policy: true,
};

function mount(routes: Record<string, RouteAnswer> = {}) {
  const daemon = fakeDaemon({ "GET /v1/org-permissions": { body: RECORD }, ...routes });
  render(<OrgApprovals client={daemon.client} />);
  return daemon;
}

const pick = async (label: string, choice: string) => {
  if (!screen.queryByRole("dialog", { name: label })) {
    const toggle = screen.getByText(label).parentElement!.querySelector("button")!;
    await waitFor(() => expect(toggle.getAttribute("aria-disabled")).not.toBe("true"));
    fireEvent.click(toggle);
  }
  const list = screen.getByRole("list", { name: `Available ${label.toLowerCase()}` });
  fireEvent.click(within(list).getByRole("button", { name: new RegExp(`^${choice}`) }));
};

describe("OrgApprovals", () => {
  it("keeps a role's draft across switching and reloads, and saves it with numbers and no blank targets", async () => {
    const daemon = mount({ "PUT /v1/org-permissions/policy": { body: { version: 5, roles: { member: { allow: true } } } } });
    await screen.findByText(/Policy version 4/);
    await pick("Approval roles", "member");
    expect(screen.getByText(/This role inherits limits/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Maximum minutes"), { target: { value: "90" } });
    fireEvent.change(screen.getByLabelText("Denied targets"), { target: { value: "bash prefix rm \n\n" } });
    await pick("Approval roles", "Organization default");
    expect((screen.getByLabelText("Maximum minutes") as HTMLInputElement).value).toBe("60");
    fireEvent.click(screen.getByRole("button", { name: "Reload policy and keep drafts" }));
    await waitFor(() => expect(daemon.requests.filter((r) => r === "GET /v1/org-permissions")).toHaveLength(2));
    await pick("Approval roles", "member");
    expect((screen.getByLabelText("Maximum minutes") as HTMLInputElement).value).toBe("90");
    fireEvent.click(screen.getByRole("button", { name: "Save approval limits" }));
    await screen.findByText("Approval limits saved.");
    expect(daemon.calls.find((c) => c.key === "PUT /v1/org-permissions/policy")!.body).toEqual({
      org_id: "o1",
      actor_sub: "u1",
      if_version: 4,
      role: "member",
      permission_grants: {
        allow: true,
        kinds: ["read"],
        overridable: [],
        scopes: ["branch"],
        lifetimes: ["session", "time"],
        allow_persistent: false,
        max_minutes: 90,
        max_uses: 20,
        deny: ["bash prefix rm "],
      },
    });
    expect(screen.getByText(/Policy version 5/)).toBeTruthy();
  });

  it("stops saving after the account refuses a stale version, until a reload", async () => {
    mount({ "PUT /v1/org-permissions/policy": { status: 409, body: { error: { code: "conflict", message: "policy changed" } } } });
    const save = await screen.findByRole("button", { name: "Save approval limits" });
    fireEvent.click(save);
    expect((await screen.findByRole("alert")).textContent).toContain("policy changed");
    expect((save as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Reload policy and keep drafts" }));
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
  });

  it("preselects a member's role and assigns only a different one", async () => {
    const daemon = mount({ "PUT /v1/org-permissions/role-assignment": { body: {} } });
    await screen.findByText(/Policy version 4/);
    await pick("Members", "b@x.io");
    const assign = screen.getByRole("button", { name: "Assign role" }) as HTMLButtonElement;
    expect(assign.disabled).toBe(true);
    await pick("Assignment roles", "owner");
    fireEvent.click(assign);
    await waitFor(() => expect(daemon.calls.some((c) => c.key === "PUT /v1/org-permissions/role-assignment")).toBe(true));
    expect(daemon.calls.find((c) => c.key === "PUT /v1/org-permissions/role-assignment")!.body).toEqual({ org_id: "o1", actor_sub: "u1", sub: "u2", role: "owner" });
  });
});
