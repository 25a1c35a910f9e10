// A local HTTPS server that stands in for Discogs and image hosts in the black-box tests.
// envFor(server) aims a program start at it; every request it gets is recorded.
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/tls");

// The CA that signed server.pem (made by scripts/make-test-certs.sh); the certificate names
// api.discogs.com, www.discogs.com, i.discogs.com, img.example.test and localhost.
export const CA_FILE = path.join(FIXTURES, "ca.pem");
const KEY = fs.readFileSync(path.join(FIXTURES, "server-key.pem"));
const CERT = fs.readFileSync(path.join(FIXTURES, "server.pem"));

// Proxy variables that libcurl would follow; a test request must go straight to the server.
const PROXY_VARIABLES = ["http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"];

// The environment for start({ extra }) without any of the test switches: no proxy either,
// since an undefined value leaves the variable out of the child's environment.
export function withoutProxies(extra = {}) {
  const env = { ...extra };
  for (const name of PROXY_VARIABLES) env[name] = undefined;
  return env;
}

// Sends every outgoing connection of the program to the server, trusting the test CA.
export function envFor(server) {
  return withoutProxies({ KORVANTA_TEST_CONNECT_PORT: String(server.port), KORVANTA_TEST_CA_FILE: CA_FILE });
}

// Collects sockets so close() never waits for a held or slow connection.
function trackSockets(server) {
  const sockets = new Set();
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  return () => { for (const socket of sockets) socket.destroy(); };
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// handler(req, res) answers each request; it can be swapped later through the handler member.
// requests holds { method, url, headers, at } of every request in arrival order (at: Date.now()).
export async function startTlsServer(handler = answer(200, "{}")) {
  const requests = [];
  const control = { handler, requests, port: 0 };
  const server = https.createServer({ key: KEY, cert: CERT }, (req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers, at: Date.now() });
    // A client that hangs up mid-body (the program at its size limit) is no test failure.
    res.on("error", () => {});
    control.handler(req, res);
  });
  server.on("tlsClientError", () => {});
  const destroyAll = trackSockets(server);
  control.port = await listen(server);
  control.close = () => { destroyAll(); return new Promise((resolve) => server.close(() => resolve())); };
  return control;
}

// A plain TCP server that accepts and holds every connection without a byte, so not even
// the TLS handshake finishes.
export async function startSilentServer() {
  const server = net.createServer(() => {});
  const destroyAll = trackSockets(server);
  const port = await listen(server);
  return { port, close: () => { destroyAll(); return new Promise((resolve) => server.close(() => resolve())); } };
}

// A handler that answers with this status, body and headers (JSON content type unless given).
export function answer(status, body = "", headers = { "content-type": "application/json" }) {
  return (req, res) => {
    res.writeHead(status, headers);
    res.end(body);
  };
}

// A handler that reads the request and never answers: the handshake is done, the reply never comes.
export function neverAnswers() {
  return () => {};
}

// A handler that streams size bytes of the letter x in pieces of 1 MiB, stopping when the
// client goes away.
export function streamBytes(size, headers = { "content-type": "application/octet-stream" }) {
  const piece = Buffer.alloc(1024 * 1024, "x");
  return (req, res) => {
    res.writeHead(200, { ...headers, "content-length": String(size) });
    let left = size;
    const more = () => {
      while (left > 0 && !res.destroyed) {
        const n = Math.min(left, piece.length);
        left -= n;
        const ready = res.write(n === piece.length ? piece : piece.subarray(0, n));
        if (!ready) return res.once("drain", more);
      }
      if (!res.destroyed) res.end();
    };
    more();
  };
}
