import { describe, expect, it } from "vitest";
import { agentSlug, createAgent, draftProblem, modelsFor, newDraft } from "./builderModel";
import {
  addFallback,
  agentChoice,
  canMoveEarlier,
  choiceFor,
  instructionsChange,
  kindChoices,
  mergeLearned,
  moveFallback,
  pickModel,
  removeFallback,
  routingChain,
  routingStates,
  saveQueue,
  storedList,
  type Profile,
} from "./routingModel";

describe("routing states", () => {
  it("takes missing models and fallbacks from the defaults, and ignores a learned agent on a locked row", () => {
    const states = routingStates({
      tiers: { light: { values: ["a", "b", "c"] } },
      reviewer: { values: ["r"] },
      kinds: { medium: { model: "m", locked: true, learned: "x" }, heavy: { learned: "l", fallbacks: ["f"] } },
    });
    expect(storedList(states.light)).toEqual(["a", "b", "c"]);
    expect(storedList(states.reviewer)).toEqual(["r"]);
    expect(storedList(states.supervisor)).toEqual([]);
    expect(states.medium.learned).toBeNull();
    expect(routingChain(states.heavy)).toEqual(["l", "f"]);
  });

  it("puts the learned agent first and drops it from the rest", () => {
    expect(routingChain({ model: "a", fallbacks: ["l", "b"], learned: "l", locked: false, effort: null, instructions: "" })).toEqual(["l", "a", "b"]);
  });

  it("keeps a learned mark the quick answer left out, unless the row is locked or already runs it", () => {
    const before = { kinds: { light: { model: "a", learned: "l" }, medium: { model: "a", learned: "l" }, heavy: { model: "a", learned: "l" } } };
    const fresh = mergeLearned(before, { kinds: { light: { model: "a" }, medium: { model: "a", locked: true }, heavy: { model: "l" } } });
    expect(fresh.kinds?.light.learned).toBe("l");
    expect(fresh.kinds?.medium.learned).toBeUndefined();
    expect(fresh.kinds?.heavy.learned).toBeUndefined();
  });
});

describe("routing list operations", () => {
  const stored = ["A", "B", "C"];
  it.each([
    ["X", { model: "X", fallbacks: ["A", "B", "C"] }],
    ["B", { model: "B", fallbacks: ["A", "C"] }],
  ])("picking %s", (agent, change) => {
    expect(pickModel(stored, agent)).toEqual(change);
  });

  it("never moves the first fallback earlier, which would drop it and list the model twice", () => {
    expect(canMoveEarlier(1)).toBe(false);
    expect(moveFallback(stored, 1, -1)).toBeNull();
    expect(moveFallback(stored, 2, -1)).toEqual({ fallbacks: ["C", "B"] });
  });

  it("moves later, but not past the end", () => {
    expect(moveFallback(stored, 1, 1)).toEqual({ fallbacks: ["C", "B"] });
    expect(moveFallback(stored, 2, 1)).toBeNull();
  });

  it("removes and appends fallbacks, sending only the fallbacks", () => {
    expect(removeFallback(stored, "B")).toEqual({ fallbacks: ["C"] });
    expect(addFallback(stored, "D")).toEqual({ fallbacks: ["B", "C", "D"] });
    expect(addFallback(["A"], "D")).toEqual({ fallbacks: ["D"] });
  });

  it.each([
    ["", "", undefined],
    ["  ", "keep tests", { instructions: null }],
    ["keep tests", "keep tests", undefined],
    ["keep tests ", "keep tests", { instructions: "keep tests " }],
  ])("instructions %j over stored %j", (text, before, change) => {
    expect(instructionsChange(text, before)).toEqual(change);
  });

  it("sends queued saves one after another, in order, even when an earlier one fails", async () => {
    const queue = saveQueue();
    const log: string[] = [];
    let release!: () => void;
    const first = queue(() => new Promise<void>((resolve) => (release = () => { log.push("first"); resolve(); })));
    const failing = queue(async () => {
      log.push("second");
      throw new Error("refused");
    });
    const third = queue(async () => void log.push("third"));
    await Promise.resolve();
    expect(log).toEqual([]);
    release();
    await first;
    await expect(failing).rejects.toThrow("refused");
    await third;
    expect(log).toEqual(["first", "second", "third"]);
  });
});

describe("choices", () => {
  const connected = new Set(["claude"]);
  it.each([
    [{ name: "dev-x", lint_errors: ["bad"], installed: true, signed_in: true }, "problems", "1 problem"],
    [{ name: "developer-codex", provider: "codex", installed: false }, "not_installed", "Codex isn't connected"],
    [{ name: "developer", provider: "claude", installed: true, signed_in: false }, "signed_out", "Claude Code is signed out for it"],
    [{ name: "developer-codex", provider: "codex", installed: true, signed_in: false }, "signed_out", "Codex is signed out"],
    [{ name: "developer", provider: "claude", installed: true, signed_in: true, excluded: true }, "excluded", "Claude Code is excluded from routing"],
    [{ name: "developer", provider: "claude", installed: true, signed_in: true, allowed: false }, "refused", "your org doesn't allow it"],
  ] as [Profile, string, string][])("%j is blocked by %s", (profile, blocker, why) => {
    const choice = agentChoice(profile, connected);
    expect([choice.blocker, choice.why, choice.ok]).toEqual([blocker, why, false]);
  });

  it("names a missing agent", () => {
    expect(choiceFor("gone", [], connected)).toMatchObject({ label: "gone", ok: false, why: "no such agent here" });
  });

  it("offers reviewers to the reviewer, developers elsewhere, custom agents everywhere", () => {
    const profiles = [{ name: "developer" }, { name: "reviewer-codex" }, { name: "mine" }, { name: "supervisor" }, { name: "qa" }, { name: "refused", allowed: false }];
    expect(kindChoices("reviewer", profiles).map((p) => p.name)).toEqual(["reviewer-codex", "mine"]);
    expect(kindChoices("supervisor", profiles).map((p) => p.name)).toEqual(["developer", "mine"]);
  });
});

describe("custom agent builder", () => {
  it.each([
    ["  Careful Dev!!", "careful-dev"],
    ["!!!", ""],
    ["a__b--c", "a-b--c"],
  ])("%j makes the slug %j", (name, slug) => {
    expect(agentSlug(name)).toBe(slug);
  });

  it("checks the name, then the model, then that the name is free", () => {
    const draft = { ...newDraft("heavy"), name: "!!" };
    expect(draftProblem(draft, [])).toBe("Give it a name.");
    expect(draftProblem({ ...draft, name: "Dev" }, [])).toBe("Pick a model.");
    expect(draftProblem({ ...draft, name: "Dev", provider: "claude", model: "m" }, ["dev"])).toBe("There's already an agent called dev.");
  });

  it("offers one entry per developer model the organization allows", () => {
    const profiles = [
      { name: "developer", provider: "claude", model: "opus" },
      { name: "developer-heavy", provider: "claude", model: "opus" },
      { name: "developer-light", provider: "claude", model: "haiku", allowed: false },
      { name: "reviewer", provider: "claude", model: "sonnet" },
      { name: "developer-codex", provider: "codex", model: "gpt-5" },
    ];
    expect(modelsFor("claude", profiles).map((m) => m.model)).toEqual(["opus"]);
  });

  it("puts the new agent ahead of the kind's list, and a retry after the profile exists sends only the routing", async () => {
    const sent: string[] = [];
    let routingFails = true;
    const requests = {
      createProfile: async (body: Record<string, unknown>) => void sent.push(`profile ${String(body.name)}`),
      putRouting: async (body: Record<string, unknown>) => {
        sent.push(`routing ${JSON.stringify(body.kinds)}`);
        if (routingFails) throw new Error("busy");
      },
    };
    const draft = { ...newDraft("heavy"), name: "Careful Dev", provider: "claude", model: "opus" };
    let made: string | null = null;
    await expect(createAgent(requests, "/r", draft, ["A", "B"], made, (slug) => (made = slug))).rejects.toThrow("busy");
    expect(made).toBe("careful-dev");
    routingFails = false;
    await createAgent(requests, "/r", draft, ["A", "B"], made, (slug) => (made = slug));
    const routing = 'routing {"heavy":{"model":"careful-dev","fallbacks":["A","B"]}}';
    expect(sent).toEqual(["profile careful-dev", routing, routing]);
  });

  it("sends no routing change for any kind of work", async () => {
    const sent: string[] = [];
    const requests = { createProfile: async () => void sent.push("profile"), putRouting: async () => void sent.push("routing") };
    await createAgent(requests, "/r", { ...newDraft("light"), name: "x1", provider: "claude", model: "m", useFor: null }, [], null, () => undefined);
    expect(sent).toEqual(["profile"]);
  });
});
