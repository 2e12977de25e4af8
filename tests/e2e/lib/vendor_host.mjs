// The loopback vendor host (tests/support/vendor_host.py) for end-to-end
// tests: its own folder with a test CA, a signing key and two HTTPS ports.
// Point the program at it with env MORVANE_TEST_TOOLS_BUNDLE = host.bundleConfig.
// The host ends when stop() closes its standard input (or this process dies).
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const SCRIPT = resolve(dirname(fileURLToPath(import.meta.url)), "../../support/vendor_host.py");

export async function startVendorHost() {
  const dir = mkdtempSync(join(tmpdir(), "morvane-vendor-host-"));
  const child = spawn("python3", [SCRIPT, "serve", "--dir", dir], { stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  let info;
  try {
    info = await new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error("the vendor host did not start in 20 s")), 20000);
      child.stdout.on("data", (d) => {
        text += d;
        if (text.includes("\n")) {
          clearTimeout(timer);
          ok(JSON.parse(text.split("\n")[0]));
        }
      });
      child.on("exit", (code) => fail(new Error(`the vendor host ended with ${code}`)));
    });
  } catch (e) {
    child.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  const fileOf = (server, path) => join(dir, server, path);
  const host = {
    dir,
    info,
    bundleConfig: info.bundleConfig,
    publicKey: info.publicKey,
    url: (server, path) => (server === "primary" ? info.primaryUrl : info.fallbackUrl) + path,
    manifestUrl: () => info.primaryUrl + info.manifestPath,
    fallbackManifestPath: (bundle = info.defaultBundle) => `${info.fallbackBasePath}/${bundle}/manifest.json`,
    /** The base64 Ed25519 signature of `bytes` with the host's key. */
    sign(bytes) {
      const file = join(dir, ".to-sign");
      writeFileSync(file, bytes);
      try {
        return execFileSync("python3", [SCRIPT, "sign", "--dir", dir, file], { encoding: "utf8" });
      } finally {
        rmSync(file, { force: true });
      }
    },
    /** Writes `bytes` at `path` of "primary" or "fallback", and "path.sig" (+ `suffix`). */
    publish(server, path, bytes, suffix = "") {
      host.publishRaw(server, path, bytes);
      host.publishRaw(server, path + ".sig", host.sign(bytes) + suffix);
    },
    publishRaw(server, path, bytes) {
      mkdirSync(dirname(fileOf(server, path)), { recursive: true });
      writeFileSync(fileOf(server, path), bytes);
    },
    /** {primary: {"/path" or "*": rule}, fallback: {…}}; see the script. */
    setRules(rules) {
      writeFileSync(join(dir, "rules.json"), JSON.stringify(rules));
    },
    /** [{server, path, method, userAgent, at}] in arrival order. */
    requests() {
      const log = join(dir, "requests.log");
      if (!existsSync(log)) return [];
      return readFileSync(log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
    stop() {
      return new Promise((ok) => {
        const done = () => {
          rmSync(dir, { recursive: true, force: true });
          ok();
        };
        if (child.exitCode !== null || child.signalCode !== null) return done();
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        child.once("exit", () => {
          clearTimeout(timer);
          done();
        });
        child.stdin.end();
      });
    },
  };
  return host;
}
