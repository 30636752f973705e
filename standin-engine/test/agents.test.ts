import assert from "node:assert/strict";
import { http, startStandin, test } from "./helpers.js";

test("a custom agent joins the profiles once, and a routing change keeps the kind's other fields", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const made = await call("POST", "/v1/profiles", { name: "careful-dev", provider: "claude", model: "opus", effort: "medium", rules: [] });
  assert.equal(made.status, 200);
  assert.equal((await call("POST", "/v1/profiles", { name: "careful-dev", provider: "claude" })).status, 409);
  assert.equal((await call("POST", "/v1/profiles", { name: "Not A Slug", provider: "claude" })).status, 400);
  const routing = (await call("GET", "/v1/routing?scope=user")).json;
  const profile = routing.profiles.find((p: { name: string }) => p.name === "careful-dev");
  assert.equal(profile.provider, "claude");
  assert.equal((await call("PUT", "/v1/routing", { scope: "user", kinds: { light: { locked: true } } })).status, 200);
  const light = (await call("GET", "/v1/routing")).json.kinds.light;
  assert.equal(light.locked, true);
  assert.equal(light.model, "developer-light");
});
