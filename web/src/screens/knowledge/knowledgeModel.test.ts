import { describe, expect, it, vi } from "vitest";
import { conflictingDecision, decisionCountText, recordBody, reloader, sourceName, type LoadOutcome } from "./knowledgeModel";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("reloader", () => {
  it("folds a burst of reloads into one run plus one more and applies only the newest", async () => {
    const answers: ReturnType<typeof deferred<number>>[] = [];
    const applied: LoadOutcome<number>[] = [];
    const loads = reloader(
      () => {
        const next = deferred<number>();
        answers.push(next);
        return next.promise;
      },
      (outcome) => applied.push(outcome),
    );
    void loads.reload();
    void loads.reload();
    void loads.reload();
    void loads.reload();
    expect(answers).toHaveLength(1);
    answers[0].resolve(1);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1].resolve(2);
    await loads.idle();
    expect(answers).toHaveLength(2);
    // The first answer was overtaken by reloads asked for while it ran.
    expect(applied).toEqual([{ ok: true, value: 2 }]);
  });

  it("applies a lone failure and runs again on the next call", async () => {
    const applied: LoadOutcome<number>[] = [];
    let calls = 0;
    const loads = reloader(
      async () => {
        calls += 1;
        if (calls === 1) throw new Error("down");
        return calls;
      },
      (outcome) => applied.push(outcome),
    );
    await loads.reload();
    await loads.reload();
    expect(applied.map((o) => o.ok)).toEqual([false, true]);
  });
});

describe("record body", () => {
  it("splits paths at commas and line breaks and drops an empty rationale", () => {
    expect(recordBody("/r", { topic: " storage ", decision: " Use SQLite. ", rationale: "  ", paths: "src/a/**, src/b\n docs\n," })).toEqual({
      repo: "/r",
      topic: "storage",
      decision: "Use SQLite.",
      paths: ["src/a/**", "src/b", "docs"],
    });
    expect(recordBody("/r", { topic: "t", decision: "d", rationale: "why", paths: "" }, "0badcafe")).toEqual({
      repo: "/r",
      topic: "t",
      decision: "d",
      rationale: "why",
      paths: [],
      supersedes: "0badcafe",
    });
  });
});

describe("decision count", () => {
  const accepted = { status: "accepted" };
  const superseded = { status: "superseded" };
  it.each([
    [[accepted, superseded, accepted], 3, false, "2 in force"],
    [[accepted], 1, false, "1 in force"],
    [[superseded], 1, false, "0 in force"],
    [[], 0, false, "0 in force"],
    [[accepted, superseded, accepted], 1, true, "1 of 3 match"],
  ])("counts %j (%i matching, searching %s) as %j", (decisions, matching, searching, text) => {
    expect(decisionCountText(decisions, matching, searching)).toBe(text);
  });
});

describe("naming", () => {
  it.each([
    ["conflict with storage (0badcafe) already", "0badcafe"],
    ["conflict (0BADCAFE)", null],
    ["conflict (0badcafe1)", null],
    ["no id here", null],
  ])("finds the conflicting decision in %j", (text, id) => {
    expect(conflictingDecision(text)).toBe(id);
  });

  it.each([
    [{ kind: "folder", scope: "/home/u/notes/" }, "notes"],
    [{ kind: "folder", scope: "/" }, "/"],
    [{ kind: "folder" }, "folder"],
    [{ kind: "web", scope: "https://x.example/docs" }, "https://x.example/docs"],
  ])("names %j as %j", (source, name) => {
    expect(sourceName(source)).toBe(name);
  });
});
