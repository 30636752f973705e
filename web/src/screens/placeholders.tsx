import type { ScreenProps } from "../core/screenTable";
import { useSessions } from "../core/sessions";
import { useAppState } from "../core/storeContext";
import { PAGE_TITLE_CLASS } from "../core/uiClasses";
import { OrgApprovalsToggle } from "./orgApprovals/OrgApprovals";
import { PermissionsSettings } from "./permissions/PermissionsSettings";

// Each screen arrives with its own issue; until then these show the shell's data so the
// navigation, the store and the event stream can be seen working.

function Placeholder({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <section aria-label={title} className="flex h-full flex-col gap-4 overflow-auto p-s4">
      <h1 className={PAGE_TITLE_CLASS}>{title}</h1>
      {children}
    </section>
  );
}

export function NewSessionPlaceholder() {
  const { repos } = useSessions();
  return (
    <Placeholder title="New session">
      <ul className="text-sm text-ink-2">
        {(repos ?? []).map((repo) => (
          <li key={repo.repo_root}>
            {repo.name} <span className="font-mono text-ink-3">{repo.repo_root}</span>
          </li>
        ))}
      </ul>
    </Placeholder>
  );
}

export function InboxPlaceholder() {
  const inbox = useAppState((s) => s.inbox);
  return (
    <Placeholder title="Inbox">
      {inbox.length === 0 ? (
        <p className="text-ink-3">Nothing waits on you.</p>
      ) : (
        <ul className="flex flex-col gap-1 text-sm">
          {inbox.map((item) => (
            <li key={item.id} data-testid="inbox-item">
              {String(item.title ?? item.kind ?? item.id)}
            </li>
          ))}
        </ul>
      )}
    </Placeholder>
  );
}

export const AgentsPlaceholder = () => <Placeholder title="Agents" />;

// Until the settings screen lands, its permission and organization sections show here.
export function SettingsPlaceholder({ client, route }: ScreenProps) {
  return (
    <Placeholder title="Settings">
      <PermissionsSettings
        client={client}
        rule={route.screen === "settings" ? route.rule : undefined}
        ask={route.screen === "settings" ? route.ask : undefined}
      />
      <section aria-label="Organization" className="flex flex-col gap-2">
        <h2 className="text-[15px] font-semibold">Organization</h2>
        <OrgApprovalsToggle client={client} />
      </section>
    </Placeholder>
  );
}
export const AccountPlaceholder = () => <Placeholder title="Account" />;
