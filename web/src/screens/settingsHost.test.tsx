import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeDaemon } from "../testing/fakeDaemon";
import { OrganizationSection } from "./settingsHost";

describe("organization section", () => {
  it("says what it holds and offers the approvals as a row with its help", () => {
    render(<OrganizationSection client={fakeDaemon().client} />);
    const section = screen.getByRole("region", { name: "Organization" });
    expect(section.id).toBe("organization");
    expect(within(section).getByText("Your organization's members, their roles, and the approval limits it sets.")).toBeTruthy();
    const help = within(section).getByText("For an organization's admins: assign roles and set which approvals members may save.");
    const row = help.parentElement?.parentElement as HTMLElement;
    expect(within(row).getByText("Organization approvals", { selector: "span" })).toBeTruthy();
    fireEvent.click(within(row).getByRole("button", { name: "Organization approvals" }));
    expect(within(row).getByRole("button", { name: "Hide organization approvals" })).toBeTruthy();
  });
});
