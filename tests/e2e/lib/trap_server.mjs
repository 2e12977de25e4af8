// A loopback HTTP server that records every request it gets: the trap that
// proves a converted page loads nothing it should not. `routes` maps a path
// to {type, body}; anything else is 404.
import { createServer } from "node:http";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

export async function startTrap(routes = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const route = routes[req.url.split("?")[0]];
    if (!route) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("no");
      return;
    }
    res.writeHead(200, { "Content-Type": route.type, "Cache-Control": "no-store" }).end(route.body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const port = server.address().port;
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests: () => [...requests],
    clear: () => requests.splice(0),
    /** Admits this server to the test build's HTTP client (MORVANE_TEST_HTTP) through a file in `dir`. */
    admit(env, dir) {
      const file = join(dir, "test-http.json");
      writeFileSync(file, JSON.stringify({ loopbackPorts: [port] }));
      env.MORVANE_TEST_HTTP = file;
    },
    close: () => new Promise((ok) => server.close(ok)),
  };
}
