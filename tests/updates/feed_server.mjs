// A feed and package server for the update tests: serves files under a folder over https (with the
// test certificate) or plain http on 127.0.0.1, port 0. `routes.json` in the folder, read on every
// request, overrides a path: {"/x": {"status": 404, "headers": {...}, "file": "a", "body": "text",
// "chunks": [3, 5], "redirect": "url", "no_length": true,
// "raw": ["Header: value", ...], "chunked": true}}. Prints "listening PORT" when ready.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

const [root, certFile, keyFile] = process.argv.slice(2);
const log = path.join(root, 'requests.log');

function routes() {
  try {
    return JSON.parse(fs.readFileSync(path.join(root, 'routes.json'), 'utf8'));
  } catch {
    return {};
  }
}

function send(res, status, headers, body, chunks) {
  res.writeHead(status, headers);
  if (!chunks) return res.end(body);
  let at = 0;
  const next = (i) => {
    if (at >= body.length) return res.end();
    const size = chunks[i % chunks.length];
    res.write(body.subarray(at, at + size));
    at += size;
    setTimeout(() => next(i + 1), 2);
  };
  next(0);
}

// Exact bytes on the wire, for header values a well-behaved server would never send; the connection
// closes after the body, so a body without a length still ends.
function sendRaw(socket, route, body) {
  const head = ['HTTP/1.1 200 OK', ...route.raw, 'Connection: close', '', ''].join('\r\n');
  socket.write(head);
  const sizes = route.chunks ?? [body.length];
  let at = 0;
  const next = (i) => {
    if (at >= body.length) {
      if (route.chunked) socket.write('0\r\n\r\n');
      return socket.end();
    }
    const piece = body.subarray(at, at + sizes[i % sizes.length]);
    at += piece.length;
    socket.write(route.chunked ? Buffer.concat([Buffer.from(piece.length.toString(16) + '\r\n'), piece, Buffer.from('\r\n')]) : piece);
    setTimeout(() => next(i + 1), 2);
  };
  next(0);
}

function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  fs.appendFileSync(log, `${req.method} ${url.pathname} ${req.headers.accept ?? ''}\n`);
  const route = routes()[url.pathname] ?? {};
  if (route.redirect) return send(res, route.status ?? 302, { Location: route.redirect }, '');
  let body;
  if (route.body !== undefined) body = Buffer.from(route.body);
  else {
    const file = path.join(root, route.file ?? url.pathname);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory())
      return send(res, 404, { 'Content-Length': 0 }, '');
    body = fs.readFileSync(file);
  }
  if (route.raw) return sendRaw(req.socket, route, body);
  const headers = { ...(route.headers ?? {}) };
  const hasLength = Object.keys(headers).some((h) => h.toLowerCase() === 'content-length');
  if (!hasLength && !route.no_length && !route.chunks) headers['Content-Length'] = body.length;
  send(res, route.status ?? 200, headers, body, route.chunks);
}

const server = certFile
  ? https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, handle)
  : http.createServer(handle);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
