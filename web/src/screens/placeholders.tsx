import { PAGE_TITLE_CLASS } from "../core/uiClasses";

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

export const KnowledgePlaceholder = () => <Placeholder title="Knowledge" />;
