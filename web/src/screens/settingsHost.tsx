import type { ScreenProps } from "../core/screenTable";
import type { DaemonClient } from "../core/daemonClient";
import { OrgApprovalsToggle } from "./orgApprovals/OrgApprovals";
import { PermissionsSettings } from "./permissions/PermissionsSettings";
import { SettingsRoute } from "./settings/SettingsScreen";

// Settings hosts the permission policy and the organization's approvals; screens never import each
// other's folders, so the two meet here, beside the screen table.
function PolicySections({ client, rule, ask }: { client: DaemonClient; rule?: string; ask?: number }) {
  return (
    <>
      <PermissionsSettings client={client} rule={rule} ask={ask} />
      <section id="organization" aria-label="Organization" className="flex flex-col gap-2">
        <h2 className="text-[15px] font-semibold">Organization</h2>
        <OrgApprovalsToggle client={client} />
      </section>
    </>
  );
}

export function SettingsWithPolicy(props: ScreenProps) {
  return <SettingsRoute {...props} PolicySections={PolicySections} />;
}
