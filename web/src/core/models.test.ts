import { describe, expect, it } from "vitest";
import { modelLabel } from "./models";

describe("model label", () => {
  it.each([
    [undefined, "the CLI's default model"],
    ["gpt-5-codex", "GPT-5-codex"],
    ["claude-opus-4-1", "Claude Opus 4.1"],
    ["claude-haiku-4-5", "Claude Haiku 4.5"],
    ["claude-sonnet-4", "Claude Sonnet 4"],
    ["claude-sonnet-4-5", "Claude Sonnet 4.5"],
    ["claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet 20241022"],
    ["claude-opus-4-1-20250805", "Claude Opus 4.1 20250805"],
    ["gemini-2-5-pro", "Gemini 2.5 Pro"],
    ["gemini--2", "Gemini  2"],
  ])("model %j reads %j", (model, label) => {
    expect(modelLabel(model)).toBe(label);
  });
});
