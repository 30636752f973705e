import { describe, expect, it } from "vitest";
import type { Route } from "../core/routes";

describe("screen actions", () => {
  it("route as the shell's screens expect", async () => {
    const { screenActions } = await import("./AppShell");
    const seen: Route[] = [];
    const actions = screenActions({ screen: "session", root: "s", repo: "/r", agent: "s" }, (r) => seen.push(r));
    actions.selectAgent("w1", { kind: "review" });
    actions.selectAgent("w2");
    actions.agentsNavigate("providers");
    actions.agentsNavigate("anything");
    actions.openRule("rule-7");
    actions.openRule("rule-7");
    actions.openSession("t", "/q");
    expect(seen[0]).toEqual({ screen: "session", root: "s", repo: "/r", agent: "w1", sheet: { kind: "review" } });
    expect(seen[1]).toEqual({ screen: "session", root: "s", repo: "/r", agent: "w2" });
    expect(seen[2]).toMatchObject({ screen: "settings", section: "providers" });
    expect(seen[3]).toEqual({ screen: "knowledge" });
    expect(seen[4]).toMatchObject({ screen: "settings", section: "permissions", rule: "rule-7" });
    expect((seen[5] as { ask: number }).ask).toBeGreaterThan((seen[4] as { ask: number }).ask);
    expect(seen[6]).toEqual({ screen: "session", root: "t", repo: "/q", agent: "t" });
  });
});
