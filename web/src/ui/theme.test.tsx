import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { ThemeSwitch } from "./ThemeSwitch";
import { Logo } from "./Logo";
import { THEME_KEY, applyTheme, readTheme } from "./theme";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

describe("readTheme", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["Dark", "system"],
    [null, "system"],
  ])("stored %j reads %j", (stored, expected) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(readTheme()).toBe(expected);
  });

  it("reads the system's choice when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(readTheme()).toBe("system");
  });
});

describe("the page's start-up script", () => {
  // index.html's inline script, which sets the stored theme before the first paint.
  const page = new DOMParser().parseFromString(readFileSync("index.html", "utf8"), "text/html");
  const startup = [...page.querySelectorAll("script")].filter((script) => !script.src);
  const runStartup = () => new Function(startup[0].textContent ?? "")() as unknown;

  it("is the page's one inline script, in the head, where the build hashes it for the policy", () => {
    expect(startup).toHaveLength(1);
    expect(startup[0].parentElement?.tagName).toBe("HEAD");
    expect(startup[0].hasAttribute("data-csp-hash")).toBe(true);
  });

  const throwing = () => {
    throw new DOMException("The operation is insecure.", "SecurityError");
  };
  it.each<[string, () => void, string | null]>([
    ["light stored", () => localStorage.setItem(THEME_KEY, "light"), "light"],
    ["dark stored", () => localStorage.setItem(THEME_KEY, "dark"), "dark"],
    ["nothing stored", () => {}, null],
    ["another spelling", () => localStorage.setItem(THEME_KEY, "Dark"), null],
    ["garbage", () => localStorage.setItem(THEME_KEY, '"light"</script>'), null],
    ["another key", () => localStorage.setItem("theme", "light"), null],
    ["a storage that throws on reading", () => vi.spyOn(Storage.prototype, "getItem").mockImplementation(throwing), null],
    ["no storage at all", () => vi.spyOn(window, "localStorage", "get").mockImplementation(throwing), null],
  ])("%s", (_name, arrange, expected) => {
    arrange();
    expect(runStartup).not.toThrow();
    expect(document.documentElement.getAttribute("data-theme")).toBe(expected);
    expect(readTheme()).toBe(expected ?? "system");
  });
});

describe("ThemeSwitch", () => {
  it("cycles system → light → dark → system, storing and applying each", () => {
    render(<ThemeSwitch />);
    const button = screen.getByRole("button");
    expect(button).toHaveProperty("title", "System theme. Switch to light theme.");
    expect(button.getAttribute("aria-label")).toBe("System theme; switch to light theme");
    expect(button.textContent).toBe("◐Auto");
    fireEvent.click(button);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem(THEME_KEY)).toBe("light");
    fireEvent.click(button);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(button.textContent).toBe("●Dark");
    fireEvent.click(button);
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(localStorage.getItem(THEME_KEY)).toBeNull();
  });

  it("still switches the page when storage is full", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    render(<ThemeSwitch />);
    fireEvent.click(screen.getByRole("button"));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("applyTheme system removes the attribute", () => {
    applyTheme("dark");
    applyTheme("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });
});

describe("Logo", () => {
  it("is one image named vostrel with the mark hidden", () => {
    render(<Logo className="text-2xl" />);
    const logo = screen.getByRole("img", { name: "vostrel" });
    expect(logo.className).toBe("logo text-2xl");
    expect(logo.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
    expect(logo.querySelectorAll("path")).toHaveLength(5);
  });
});
