// The page's calls as JSON texts through the real window (the app's page posts texts; the window tests'
// page posts structured values, which the window answers in kind).
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";

const windowApp = process.env.VOSTREL_WINDOW_APP;

describe("calls posted as JSON texts", () => {
  let driver;

  before(async () => {
    const home = mkdtempSync(join(tmpdir(), "vostrel-window-"));
    driver = await WebDriver.start(windowApp, {
      env: { HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), VOSTREL_HOME: join(home, "vostrel") },
    });
    await driver.until("return window.t");
  });

  after(async () => {
    await driver?.quit();
  });

  const postText = (text) =>
    driver.executeAsync(
      `const done = arguments[1];
       window.webkit.messageHandlers.vostrel.postMessage(arguments[0]).then(
         (answer) => done({ type: typeof answer, answer }), (e) => done({ rejected: String(e) }));`,
      [text],
    );

  const args = { text: "ü \u0000 \ud83d\ude00 \"quoted\"", list: [1, null, { deep: true }] };
  const cases = [
    ["a command's answer", JSON.stringify({ cmd: "echo", args }), { ok: args }],
    ["a command's failure", JSON.stringify({ cmd: "fail", args: { text: "it broke" } }), { err: "it broke" }],
    ["an unknown command", JSON.stringify({ cmd: "nope", args: {} }), { err: "Command nope not found" }],
    ["a text that is not JSON", "{cmd", { err: "malformed call: not JSON" }],
    ["JSON that is not a call", "[1,2]", { err: "malformed call: expected an object {cmd, args}" }],
  ];
  for (const [name, text, expected] of cases) {
    it(`answers ${name} as a JSON text`, async () => {
      const { type, answer, rejected } = await postText(text);
      assert.equal(rejected, undefined);
      assert.equal(type, "string");
      assert.deepEqual(JSON.parse(answer), expected);
    });
  }
});
