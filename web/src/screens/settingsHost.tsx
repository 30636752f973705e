import type { ScreenProps } from "../core/screenTable";
import type { DaemonClient } from "../core/daemonClient";
import { OrgApprovalsToggle } from "./orgApprovals/OrgApprovals";
import { PermissionsSettings } from "./permissions/PermissionsSettings";
import { SettingsRoute } from "./settings/SettingsScreen";
import { SettingRow, SettingsSection } from "./settings/settingsParts";

// Settings hosts the permission policy and the organization's approvals; screens never import each
// other's folders, so the two meet here, beside the screen table.
function PolicySections({ client, rule, ask }: { client: DaemonClient; rule?: string; ask?: number }) {
  return (
    <>
      <PermissionsSettings client={client} rule={rule} ask={ask} />
      <OrganizationSection client={client} />
    </>
  );
}

export function OrganizationSection({ client }: { client: DaemonClient }) {
  return (
    <SettingsSection id="organization" title="Organization" blurb="Your organization's members, their roles, and the approval limits it sets.">
      <SettingRow
        wide
        label="Organization approvals"
        help="For an organization's admins: assign roles and set which approvals members may save."
        controls={<OrgApprovalsToggle client={client} />}
      />
    </SettingsSection>
  );
}

export function SettingsWithPolicy(props: ScreenProps) {
  return <SettingsRoute {...props} PolicySections={PolicySections} />;
}
