import { describe, expect, it } from "vitest";
import { assetAddress, readAdmittedFile } from "./asset";

// The same rows as the native side's (tests/native/shell/asset_scheme_test.cpp):
// both must turn a path into the one address the scheme decodes.
describe("assetAddress", () => {
  it.each([
    ["/home/a/clip.mp4", "asset://localhost/home/a/clip.mp4"],
    ["/tmp/a b/x~y_z-1.png", "asset://localhost/tmp/a%20b/x~y_z-1.png"],
    ["/w/*?#%.png", "asset://localhost/w/%2A%3F%23%25.png"],
    ["/w/it's (1)!.jpg", "asset://localhost/w/it%27s%20%281%29%21.jpg"],
    ["/w/été/ß.gif", "asset://localhost/w/%C3%A9t%C3%A9/%C3%9F.gif"],
    ["/w/a+b&c=d;e,f:g@h$.webm", "asset://localhost/w/a%2Bb%26c%3Dd%3Be%2Cf%3Ag%40h%24.webm"],
  ])("%s", (path, address) => {
    expect(assetAddress(path)).toBe(address);
  });
});

describe("readAdmittedFile", () => {
  const path = "/home/a/Issue 1.cbz";
  const deps = (admit: () => Promise<unknown>, status = 200) => {
    const loaded: string[] = [];
    return {
      loaded,
      deps: {
        admit,
        load: async (address: string) => {
          loaded.push(address);
          return new Response(status === 200 ? new Uint8Array([1, 2, 255]) : "Not found", { status });
        },
      },
    };
  };

  it("loads the bytes from the file's asset address once it was admitted", async () => {
    const { loaded, deps: d } = deps(async () => null);
    expect(await readAdmittedFile(path, d)).toEqual(new Uint8Array([1, 2, 255]));
    expect(loaded).toEqual(["asset://localhost/home/a/Issue%201.cbz"]);
  });

  it("loads nothing when the native side refuses the file, and says why", async () => {
    const { loaded, deps: d } = deps(() => Promise.reject("The file was not selected"));
    await expect(readAdmittedFile(path, d)).rejects.toBe("The file was not selected");
    expect(loaded).toEqual([]);
  });

  it("refuses a failed load rather than answering its error page as the file", async () => {
    const { deps: d } = deps(async () => null, 404);
    await expect(readAdmittedFile(path, d)).rejects.toThrow("Could not read /home/a/Issue 1.cbz (404)");
  });
});
