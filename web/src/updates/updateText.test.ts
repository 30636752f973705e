import { describe, expect, it } from "vitest";
import { initialState } from "../core/store";
import type { InboxItem } from "../core/daemonClient";
import { updateStatus } from "./statusFixture";
import { inboxBadgeCount, pendingAppUpdate } from "./appUpdates";
import { lastCheckedText, licenseTitle, RELEASE_BUILD_PATTERN, releaseProgressText, updateFailureText } from "./updateText";

const status = updateStatus;

describe("pendingAppUpdate", () => {
  it.each([
    ["no status", null, null],
    ["nothing pending", status({}), null],
    ["pending", status({ pending: "0.2.6" }), { kind: "pending", version: "0.2.6" }],
    ["updated", status({ updated: "0.2.5" }), { kind: "updated", version: "0.2.5" }],
    ["pending wins over updated", status({ pending: "0.2.7", updated: "0.2.6" }), { kind: "pending", version: "0.2.7" }],
    ["empty pending falls to updated", status({ pending: "", updated: "0.2.6" }), { kind: "updated", version: "0.2.6" }],
    ["not automatic, pending", status({ automatic: false, pending: "0.2.6" }), null],
    ["not automatic, updated", status({ automatic: false, updated: "0.2.6" }), null],
  ])("%s", (_name, input, expected) => {
    expect(pendingAppUpdate(input)).toEqual(expected);
  });
});

describe("inboxBadgeCount", () => {
  const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `i${i}` }) as unknown as InboxItem);
  it.each([
    ["empty inbox, no status", 0, null, 0],
    ["two items, no update", 2, status({}), 2],
    ["two items and a pending update", 2, status({ pending: "0.2.6" }), 3],
    ["pending and updated count once", 0, status({ pending: "0.2.7", updated: "0.2.6" }), 1],
    ["a build that does not update itself", 1, status({ automatic: false, pending: "0.2.6" }), 1],
  ])("%s", (_name, inbox, appUpdate, expected) => {
    expect(inboxBadgeCount({ ...initialState, inbox: items(inbox), appUpdate })).toBe(expected);
  });
});

describe("RELEASE_BUILD_PATTERN", () => {
  it.each([
    ["0.2.5+release.3.0123456789ab", true],
    ["1.0.0-rc.1+release.42.abcdefabcdef", true],
    ["anything+release.0.000000000000", true],
    ["0.2.5", false],
    ["0.2.6-rc.1", false],
    ["0.2.5+release.3.0123456789AB", false],
    ["0.2.5+release.3.0123456789a", false],
    ["0.2.5+release.3.0123456789abc", false],
    ["0.2.5+release..0123456789ab", false],
    ["0.2.5+release.3.0123456789ab.x", false],
    ["0.2.5+build.3.0123456789ab", false],
  ])("%s -> %s", (version, expected) => {
    expect(RELEASE_BUILD_PATTERN.test(version)).toBe(expected);
  });
});

describe("releaseProgressText", () => {
  it.each([
    ["no progress yet", null, null, "Checking the release branch's latest build…"],
    ["found", null, { kind: "found", version: "0.2.6" }, "Found vostrel 0.2.6."],
    ["running totals", "0.2.6", { kind: "downloading", downloaded: 1_234_567, total: 10_000_000 }, "Downloading vostrel 0.2.6: 1.2 of 10.0 MB"],
    ["nothing downloaded yet", "0.2.6", { kind: "downloading", downloaded: 0, total: 5_000_000 }, "Downloading vostrel 0.2.6: 0.0 of 5.0 MB"],
    ["no total", "0.2.6", { kind: "downloading", downloaded: 1_234_567, total: null }, "Downloading vostrel 0.2.6: 1.2 MB"],
    ["installing", "0.2.6", { kind: "installing" }, "Installing vostrel 0.2.6…"],
  ] as const)("%s", (_name, version, progress, expected) => {
    expect(releaseProgressText(version, progress)).toBe(expected);
  });
});

describe("updateFailureText", () => {
  it.each([
    ["download-status failure wholly in backquotes", "`Download request failed with status: 404 Not Found`", "Download request failed with status: 404 Not Found."],
    ["backquoted with surrounding spaces", "  `status 500`  ", "status 500."],
    ["plain text gains its period", "an app update is already being installed", "an app update is already being installed."],
    ["a backquoted part inside a sentence still goes", "updates are off: set `app_updates` in config", "updates are off: set in config."],
    ["two backquoted parts are not one enclosure", "`a` and `b`", "and."],
    ["an Error object", new Error("boom"), "boom."],
  ])("%s", (_name, reason, expected) => {
    expect(updateFailureText(reason)).toBe(expected);
  });

  it("never leaves the staff alert empty for a backquoted failure", () => {
    expect(updateFailureText("`Download request failed with status: 403`")).not.toBe("");
  });
});

describe("lastCheckedText", () => {
  const now = 1_700_000_000_000;
  it.each([
    [30, "just now"],
    [90, "1m ago"],
    [2 * 3600, "2h ago"],
    [3 * 86400 + 5 * 3600, "3d ago"],
  ])("%i seconds ago reads %s", (age, expected) => {
    expect(lastCheckedText(now / 1000 - age, now)).toBe(expected);
  });
});

describe("licenseTitle", () => {
  it.each([
    ["LICENSE", "Vostrel License"],
    ["SCHEDULE-A", "Schedule A"],
    ["THIRD_PARTY_NOTICES.txt", "Third-party notices"],
    ["NOTICE", "NOTICE"],
    ["toString", "toString"],
  ])("%s", (name, expected) => {
    expect(licenseTitle(name)).toBe(expected);
  });
});
