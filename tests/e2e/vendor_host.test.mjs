// The loopback vendor host that the catalogue and download tests stand on:
// its certificates, signatures, switches and request log, checked with
// node's own HTTPS client and Ed25519 verifier, and that it leaves nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:https";
import { connect as tlsConnect } from "node:tls";
import { createPublicKey, verify } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { startVendorHost } from "./lib/vendor_host.mjs";

function get(url, { ca, timeoutMs = 5000 } = {}) {
  return new Promise((ok, fail) => {
    const options = { ca, headers: { "User-Agent": "vendor-host-test" } };
    const req = request(url, options, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => ok({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error("timed out")));
    req.on("error", fail);
    req.end();
  });
}

// A request line written byte for byte over TLS: no HTTP client of any Node
// version gets to clean up the path first. Answers the status line and headers.
function rawGet(url, path, ca, timeoutMs = 5000) {
  const { hostname, port } = new URL(url);
  return new Promise((ok, fail) => {
    const socket = tlsConnect({ host: hostname, port: Number(port), ca, servername: hostname === "127.0.0.1" ? undefined : hostname }, () => {
      socket.write(`GET ${path} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUser-Agent: vendor-host-test\r\nConnection: close\r\n\r\n`);
    });
    const chunks = [];
    socket.setTimeout(timeoutMs, () => socket.destroy(new Error("timed out")));
    socket.on("data", (c) => chunks.push(c));
    socket.on("end", () => ok(Buffer.concat(chunks).toString("latin1")));
    socket.on("error", fail);
  });
}

function verifies(publicKey, bytes, signatureText) {
  const spki = Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), Buffer.from(publicKey, "base64")]);
  const key = createPublicKey({ key: spki, format: "der", type: "spki" });
  return verify(null, Buffer.from(bytes), key, Buffer.from(signatureText.trim(), "base64"));
}

test("the vendor host serves, signs, switches and logs", async () => {
  const host = await startVendorHost();
  try {
    const ca = readFileSync(host.info.caFile);
    const bundle = JSON.parse(readFileSync(host.bundleConfig, "utf8"));
    assert.equal(bundle.manifestUrl, host.manifestUrl());
    assert.equal(bundle.fallbackBaseUrl, host.info.fallbackUrl + host.info.fallbackBasePath);
    assert.equal(bundle.defaultBundle, "tools-2026.11.0");
    assert.equal(Buffer.from(bundle.publicKey, "base64").length, 32);

    const catalogue = '{"schema":1}';
    host.publish("primary", host.info.manifestPath, catalogue, "\n");
    host.publish("fallback", host.fallbackManifestPath(), "other");
    const served = await get(host.manifestUrl(), { ca });
    assert.equal(served.status, 200);
    assert.equal(served.body.toString(), catalogue);
    const sig = (await get(host.manifestUrl() + ".sig", { ca })).body.toString();
    assert.ok(sig.endsWith("\n"));
    assert.ok(verifies(host.publicKey, catalogue, sig), "the signature verifies with the published key");
    assert.ok(!verifies(host.publicKey, catalogue + " ", sig), "and only over the exact bytes");

    host.setRules({
      primary: {
        [host.info.manifestPath]: { status: 404 },
        [host.info.manifestPath + ".sig"]: { wrongSignature: true },
        "/slow": { delayMs: 600 },
        "/hang": { hang: true },
        "/moved": { redirect: host.url("fallback", host.fallbackManifestPath()) },
      },
      fallback: { "*": { status: 503 } },
    });
    assert.equal((await get(host.manifestUrl(), { ca })).status, 404);
    const wrong = (await get(host.manifestUrl() + ".sig", { ca })).body.toString();
    assert.ok(!verifies(host.publicKey, catalogue, wrong), "a wrong signature does not verify");
    // A lower bound the host's own sleep guarantees, on a clock that never steps.
    const start = performance.now();
    assert.equal((await get(host.url("primary", "/slow"), { ca })).status, 404);
    assert.ok(performance.now() - start >= 550, "the delay is applied");
    await assert.rejects(get(host.url("primary", "/hang"), { ca, timeoutMs: 400 }), /timed out/);
    const moved = await get(host.url("primary", "/moved"), { ca });
    assert.equal(moved.status, 302);
    assert.equal(moved.headers.location, host.url("fallback", host.fallbackManifestPath()));
    assert.equal((await get(host.url("fallback", host.fallbackManifestPath()), { ca })).status, 503);
    const outside = await rawGet(host.url("primary", "/"), "/../bundle.json", ca);
    assert.match(outside, /^HTTP\/1\.[01] 404 /, "nothing outside its folder");

    await assert.rejects(get(host.manifestUrl(), { ca: readFileSync(host.info.otherCaFile) }), /certificate/);

    const log = host.requests();
    assert.equal(log.length, 9, "every request that got past TLS, none that did not");
    assert.equal(log[8].path, "/../bundle.json", "the path reached the host as it was written");
    assert.deepEqual(log[0], { ...log[0], server: "primary", path: host.info.manifestPath, userAgent: "vendor-host-test" });
    assert.ok(log.some((r) => r.server === "fallback"));
  } finally {
    await host.stop();
  }
  assert.ok(!existsSync(host.dir), "its folder is removed");
  await assert.rejects(get(host.manifestUrl(), { timeoutMs: 2000 }), /ECONNREFUSED/);
  assert.throws(() => process.kill(host.info.pid, 0), /ESRCH/, "the host process has ended");
});
