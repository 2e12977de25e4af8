import { describe, expect, it } from "vitest";
import { assetAddress } from "./asset";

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
