// A WebSocket peer built on the npm `ws` server alone, to check the desktop's client against a WebSocket
// implementation no one here wrote. Prints its port, then serves routes that each exercise one behaviour.
import { createRequire } from "node:module";

const require = createRequire(process.argv[2] + "/");
const { WebSocketServer } = require("ws");
const token = "peer-token";

const server = new WebSocketServer({
  host: "127.0.0.1",
  port: 0,
  verifyClient: (info, done) => (info.req.url.startsWith("/v1/forbidden") ? done(false, 403) : done(true)),
});

server.on("listening", () => process.stdout.write(`${server.address().port}\n`));
server.on("connection", (socket, request) => {
  const route = request.url;
  let first = true;
  socket.on("message", (data, isBinary) => {
    if (first) {
      first = false;
      if (isBinary || data.toString() !== token) return socket.close(4401, "bad token");
      if (route === "/v1/hello?x=1") socket.send(`host=${request.headers.host} route=${route}`);
      if (route === "/v1/ping") {
        socket.ping();
        socket.send("after-ping");
      }
      if (route === "/v1/empties") {
        socket.send(Buffer.alloc(0));
        socket.send("");
        socket.send(Buffer.from([0, 255, 128]));
      }
      if (route === "/v1/close-without-code") socket.close();
      if (route === "/v1/close-1000") socket.close(1000, "bye");
      if (route === "/v1/terminate") socket.terminate();
      return;
    }
    socket.send(data, { binary: isBinary });
  });
});
