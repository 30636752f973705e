// Shared helpers of the window tests and benchmarks: free loopback ports, child processes that speak JSON
// lines, and a small WebDriver client for WebKitWebDriver.
import { spawn } from "node:child_process";
import { connect, createServer } from "node:net";
import { createInterface } from "node:readline";
import { setTimeout as delay } from "node:timers/promises";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A child whose standard output is JSON lines; `next(predicate)` waits for the first matching line.
export class JsonLines {
  constructor(command, args, options = {}) {
    this.lines = [];
    this.waiters = [];
    this.stderr = "";
    this.child = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
    const lines = createInterface({ input: this.child.stdout });
    // Output can outlive the child (a restarted app keeps writing to the same pipe).
    this.closed = new Promise((resolve) => lines.once("close", resolve));
    lines.on("line", (line) => {
      let value;
      try {
        value = JSON.parse(line);
      } catch {
        return;
      }
      this.lines.push(value);
      for (const waiter of [...this.waiters]) waiter();
    });
    this.child.stderr.on("data", (chunk) => {
      this.stderr += chunk;
    });
  }

  // Lines seen from `from` on; waits until one matches.
  next(predicate, from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.lines.slice(from).find(predicate);
        if (found === undefined) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve(found);
        return true;
      };
      if (check()) return;
      this.waiters.push(check);
      this.closed.then(() => {
        if (this.waiters.includes(check)) reject(new Error(`${this.child.spawnargs[0]} ended its output: ${this.stderr}`));
      });
    });
  }

  send(line) {
    this.child.stdin.write(line + "\n");
  }

  stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    return this.exited;
  }
}

export async function waitForPort(port, alive = () => true) {
  for (;;) {
    const open = await new Promise((resolve) => {
      const socket = connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    if (!alive()) throw new Error(`nothing listens on ${port}`);
    await delay(20);
  }
}

// The app is started here with automation allowed and its inspector server on a free port, and the
// driver attaches to it (--target): the driver's own launch of a browser never starts a session here.
export class WebDriver {
  static async start(app, { args = [], env = {} } = {}) {
    const inspectorPort = await freePort();
    const appProcess = new JsonLines(app, [...args, "--automation"], {
      env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    });
    try {
      await waitForPort(inspectorPort, () => appProcess.child.exitCode === null);
      return await WebDriver.attach(inspectorPort, appProcess);
    } catch (error) {
      // An app left running would keep the test alive until its time limit.
      await appProcess.stop();
      throw error;
    }
  }

  // A driver for an app already serving its inspector on `inspectorPort` (one a restart started, say);
  // `app` is what quit() stops.
  static async attach(inspectorPort, app) {
    // The driver takes a port number, not 0: another process can take a free port before the driver binds
    // it, and the driver then exits. Each try has a fresh port.
    let port, driverProcess;
    for (let tries = 0; ; tries++) {
      port = await freePort();
      driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
        stdio: ["ignore", "ignore", "inherit"],
      });
      const exited = new Promise((resolve) => driverProcess.once("exit", resolve));
      try {
        await waitForPort(port, () => driverProcess.exitCode === null && driverProcess.signalCode === null);
        break;
      } catch (error) {
        await exited;
        if (tries >= 4) throw error;
      }
    }
    const driver = new WebDriver(`http://127.0.0.1:${port}`, driverProcess, app);
    driver.inspectorPort = inspectorPort;
    const session = await driver.request("POST", "/session", { capabilities: {} });
    driver.session = session.sessionId;
    return driver;
  }

  constructor(base, process, app) {
    this.base = base;
    this.process = process;
    this.app = app;
  }

  async request(method, path, body) {
    const answer = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await answer.json();
    if (!answer.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  command(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  // Runs `script` (a function body; the last argument is the callback) in the page and answers its result.
  executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }

  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  url() {
    return this.command("GET", "/url");
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  // WebKit answers a screenshot after the next frame it presents, and a still page presents none: a dot of
  // 1 % opacity in the corner changes every frame while the screenshot is taken. With `element` (a WebDriver
  // element id), of that element only.
  async screenshot(element) {
    await this.execute(`
      const dot = document.createElement("div");
      dot.id = "screenshot-frames";
      dot.style.cssText = "position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0.01;pointer-events:none";
      document.body.append(dot);
      let n = 0;
      const tick = () => {
        if (!dot.isConnected) return;
        dot.style.background = n++ % 2 ? "#000" : "#fff";
        requestAnimationFrame(tick);
      };
      tick();`);
    try {
      const path = element ? `/element/${element}/screenshot` : "/screenshot";
      return Buffer.from(await this.command("GET", path), "base64");
    } finally {
      await this.execute(`document.getElementById("screenshot-frames")?.remove()`);
    }
  }

  // Waits for a condition evaluated in the page (a function body returning a truthy value). It polls on a
  // timer: WebKit may throttle animation frames of a window that it counts as idle.
  async until(script, args = []) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const check = () => { let v; try { v = (function () { ${script} }).apply(null, ${JSON.stringify(args)}); } catch {}
         if (v) done(v); else setTimeout(check, 16); };
       check();`,
    );
  }

  async quit() {
    try {
      await this.request("DELETE", `/session/${this.session}`);
    } catch {
      // The app may be gone already.
    }
    this.process.kill("SIGTERM");
    await this.app.stop();
  }
}
