import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { CodeText } from "./CodeText";

describe("CodeText", () => {
  it.each([
    ["vostrel isn't installed: no `vostrel` on PATH or in ~/.local/bin", "vostrel isn't installed: no vostrel on PATH or in ~/.local/bin", ["vostrel"]],
    ["`vostrel daemon` exited (exit 1): boom", "vostrel daemon exited (exit 1): boom", ["vostrel daemon"]],
    ["install one with `wsl --install`, then `vostrel up`", "install one with wsl --install, then vostrel up", ["wsl --install", "vostrel up"]],
    ["no code here", "no code here", []],
    ["a lone ` stays", "a lone ` stays", []],
  ])("%j", (text, shown, code) => {
    const { container } = render(<CodeText text={text} />);
    expect(container.textContent).toBe(shown);
    expect([...container.querySelectorAll("code")].map((element) => element.textContent)).toEqual(code);
  });
});
