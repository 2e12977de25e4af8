// @vitest-environment node
// The engine download against a real loopback HTTP server: cut transfers,
// resumes, restarts, HTTP errors, retries with their waits, and aborts.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { downloadEngineFile, ENGINE_DOWNLOAD_FAILED } from "./download";

const FILE = Buffer.from(Array.from({ length: 64 * 1024 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));
const HALF = FILE.length / 2;

type Handler = (req: IncomingMessage, res: ServerResponse, n: number) => void;
let handler: Handler = () => {};
const requests: { range: string | undefined; at: number }[] = [];
let server: Server;
let base = "";

beforeAll(async () => {
  server = createServer((req, res) => {
    requests.push({ range: req.headers.range, at: Date.now() });
    handler(req, res, requests.length);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
afterEach(() => {
  requests.length = 0;
  vi.useRealTimers();
  // No kept-alive connection outlives its test: failureLanded counts them.
  server.closeAllConnections();
});

/** Sends the whole length in the headers, then half the bytes, then drops the connection. */
function cutHalfway(res: ServerResponse) {
  res.writeHead(200, { "Content-Length": FILE.length, "Content-Type": "application/wasm" });
  res.write(FILE.subarray(0, HALF), () => setTimeout(() => res.socket?.destroy(), 20));
}

const bytesOf = async (blob: Blob) => Buffer.from(await blob.arrayBuffer());

const turns = async (count: number) => {
  for (let i = 0; i < count; i++) await new Promise((r) => setImmediate(r));
};

/** Turns the event loop until `done` holds, for at most 20 s of real time; a fake clock stays where it is. */
async function until(done: () => boolean): Promise<boolean> {
  const end = performance.now() + 20_000;
  while (!done() && performance.now() < end) await new Promise((r) => setImmediate(r));
  return done();
}

/**
 * Once the failed attempt's connection is closed at both ends, its failure
 * reaches the download within a few turns of the loop, with no more waiting
 * on the network; only then may a fake clock move.
 */
async function failureLanded(): Promise<boolean> {
  // Node has it since 17.3; its types here do not list it yet.
  const resources = () => (process as unknown as { getActiveResourcesInfo(): string[] }).getActiveResourcesInfo();
  const closed = await until(() => !resources().includes("TCPSocketWrap"));
  await turns(50);
  return closed;
}

describe("downloadEngineFile", () => {
  it("resumes a cut transfer with a Range request and joins the parts", async () => {
    handler = (req, res, n) => {
      if (n === 1) return cutHalfway(res);
      const from = Number(/bytes=(\d+)-/.exec(req.headers.range ?? "")?.[1]);
      res.writeHead(206, { "Content-Range": `bytes ${from}-${FILE.length - 1}/${FILE.length}` });
      res.end(FILE.subarray(from));
    };
    const blob = await downloadEngineFile(`${base}/ffmpeg-core.wasm`, "application/wasm");
    expect(requests.map((r) => r.range)).toEqual([undefined, `bytes=${HALF}-`]);
    expect(blob.type).toBe("application/wasm");
    expect((await bytesOf(blob)).equals(FILE)).toBe(true);
  });

  it.each([
    ["a 200", (res: ServerResponse) => res.end(FILE)],
    ["a 206 for another start", (res: ServerResponse) => {
      res.writeHead(206, { "Content-Range": `bytes 0-${FILE.length - 1}/${FILE.length}` });
      res.end(FILE);
    }],
  ])("starts the file over when the resume gets %s", async (_name, answer) => {
    handler = (_req, res, n) => (n === 1 ? cutHalfway(res) : answer(res));
    const blob = await downloadEngineFile(`${base}/core`, "text/javascript");
    expect(requests).toHaveLength(2);
    expect((await bytesOf(blob)).equals(FILE)).toBe(true);
  });

  it("fails at once on an HTTP error, naming its status", async () => {
    handler = (_req, res) => {
      res.writeHead(404);
      res.end("missing");
    };
    await expect(downloadEngineFile(`${base}/core`, "text/javascript")).rejects.toThrow("Could not load conversion engine (404)");
    expect(requests).toHaveLength(1);
  });

  it("waits 0.5, 1, 2, 4, 4, 4 and 4 s between eight failures, then gives the download sentence", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    handler = (_req, res) => res.socket?.destroy();
    const settled = downloadEngineFile(`${base}/core`, "text/javascript").then(
      () => null,
      (error: Error) => error,
    );
    expect(await until(() => requests.length === 1)).toBe(true);
    for (const [n, wait] of [500, 1000, 2000, 4000, 4000, 4000, 4000].entries()) {
      expect(await failureLanded()).toBe(true);
      await vi.advanceTimersByTimeAsync(wait - 1);
      await turns(2000); // time enough for a retry that was due to reach the server
      expect(requests.length).toBe(n + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(await until(() => requests.length === n + 2)).toBe(true);
    }
    const error = await settled;
    expect(error?.message).toBe(ENGINE_DOWNLOAD_FAILED);
    expect(error?.cause).toBeInstanceOf(Error);
    expect(requests).toHaveLength(8);
  }, 60_000);

  it("stops on an abort during a wait without trying again", async () => {
    // On the fake clock the 0.5 s wait cannot end by itself, however slow the machine.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    handler = (_req, res) => res.socket?.destroy();
    const controller = new AbortController();
    const reason = new DOMException("Conversion cancelled", "AbortError");
    const download = downloadEngineFile(`${base}/core`, "text/javascript", controller.signal);
    expect(await until(() => requests.length === 1)).toBe(true);
    expect(await failureLanded()).toBe(true);
    controller.abort(reason);
    await expect(download).rejects.toBe(reason);
    await vi.advanceTimersByTimeAsync(10_000);
    await turns(2000);
    expect(requests).toHaveLength(1);
  }, 60_000);

  it("stops on an abort in the middle of a body", async () => {
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Length": FILE.length });
      res.write(FILE.subarray(0, 100));
    };
    const controller = new AbortController();
    const download = downloadEngineFile(`${base}/core`, "text/javascript", controller.signal);
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    controller.abort();
    await expect(download).rejects.toMatchObject({ name: "AbortError" });
    await new Promise((r) => setTimeout(r, 600));
    expect(requests).toHaveLength(1);
  });
});
