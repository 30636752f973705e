import assert from "node:assert/strict";
import { connect } from "node:net";
import { once } from "node:events";
import { eventually, getRequest, http, rawExchange, startStandin, test } from "./helpers.js";

function splitAnswer(bytes: Buffer): { head: string; body: Buffer } {
  const end = bytes.indexOf("\r\n\r\n");
  return { head: bytes.subarray(0, end).toString("latin1"), body: bytes.subarray(end + 4) };
}

test("a chunked answer carries extensions and trailers and decodes to the route's body", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.fault({
    path: "/v1/meta",
    chunked: { sizes: [5, 1], extensions: true, trailers: { "X-Checksum": "abc" } },
  });
  const { head, body } = splitAnswer(await rawExchange(standin.port, getRequest("/v1/meta", standin.token)));
  assert.match(head, /^HTTP\/1\.1 200 OK/);
  assert.match(head, /\r\nTransfer-Encoding: chunked/);
  assert.doesNotMatch(head, /Content-Length/);
  const text = body.toString("latin1");
  assert.match(text, /^5;standin=0;quoted="a b"\r\n/);
  assert.match(text, /\r\n0;standin=\d+;quoted="a b"\r\nX-Checksum: abc\r\n\r\n$/);
  // Decode by hand: size line (extensions after ';'), data, CRLF, until the zero chunk.
  let rest = text;
  let decoded = "";
  const sizes: number[] = [];
  for (;;) {
    const line = rest.slice(0, rest.indexOf("\r\n"));
    const size = parseInt(line.split(";")[0], 16);
    rest = rest.slice(line.length + 2);
    if (size === 0) break;
    sizes.push(size);
    decoded += rest.slice(0, size);
    rest = rest.slice(size + 2);
  }
  assert.deepEqual(sizes.slice(0, 2), [5, 1]);
  assert.equal(JSON.parse(decoded).pid, standin.child.pid);
});

test("a truncated answer announces more than it sends, then closes", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const cases: Array<[string, number | boolean, number]> = [
    ["ten bytes", 10, 10],
    ["nothing of the body", 0, 0],
  ];
  for (const [name, truncate, sent] of cases) {
    await standin.control.fault({ path: "/v1/meta", truncate, body: { padding: "x".repeat(100) }, times: 1 });
    const { head, body } = splitAnswer(await rawExchange(standin.port, getRequest("/v1/meta", standin.token)));
    const announced = Number(/Content-Length: (\d+)/.exec(head)?.[1]);
    assert.equal(body.length, sent, name);
    assert.ok(announced > body.length, name);
  }
});

test("status and body overrides answer for a limited number of requests", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.fault({ method: "GET", path: "/v1/sessions*", status: 503, body: { error: { code: "busy", message: "try later" } }, times: 2 });
  const statuses = [];
  for (let i = 0; i < 3; i++) statuses.push((await http(standin.port, "GET", "/v1/sessions?repo=x", { token: standin.token })).status);
  assert.deepEqual(statuses, [503, 503, 200]);
  await standin.control.fault({ path: "/v1/repos", body_text: "not json" });
  const answer = await http(standin.port, "GET", "/v1/repos", { token: standin.token });
  assert.deepEqual([answer.status, answer.text], [200, "not json"]);
});

test("a hung request gets no byte until the faults are reset, which closes it", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.fault({ path: "/v1/meta", hang: true });
  const socket = connect(standin.port, "127.0.0.1");
  await once(socket, "connect");
  const chunks: Buffer[] = [];
  socket.on("data", (d: Buffer) => chunks.push(d));
  const closed = once(socket, "close");
  socket.write(getRequest("/v1/meta", standin.token));
  await eventually("the hung request in the log", async () =>
    (await standin.control.log()).some((e) => e.path === "/v1/meta") ? true : undefined,
  );
  assert.deepEqual(await standin.control.reset(), { released: 1 });
  await closed;
  assert.equal(Buffer.concat(chunks).length, 0);
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: standin.token })).status, 200);
});

test("a dropped request closes the connection without an answer; raw bytes go out as given", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.fault({ path: "/v1/meta", drop: true, times: 1 });
  assert.equal((await rawExchange(standin.port, getRequest("/v1/meta", standin.token))).length, 0);
  const raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}garbage";
  await standin.control.fault({ path: "/v1/meta", raw, times: 1 });
  assert.equal((await rawExchange(standin.port, getRequest("/v1/meta", standin.token))).toString(), raw);
  const entries = await standin.control.log();
  assert.deepEqual(entries.map((e) => e.status), [null, 200]);
});

test("faults never answer a request without the token", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.fault({ path: "/v1/meta", status: 200, body: {} });
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: "wrong" })).status, 401);
});

test("malformed faults are refused by the control listener", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  for (const fault of [{ status: 500 }, { path: "v1/meta" }, { path: "/v1/meta", stauts: 500 }, { path: "/v1/meta", status: 42 }]) {
    await assert.rejects(standin.control.fault(fault as never), (error: { status: number }) => error.status === 400);
  }
});
