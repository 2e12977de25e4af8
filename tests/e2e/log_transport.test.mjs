// A run's log text reaches the page exactly as the tool wrote it, whatever
// it holds: quotes, backslashes, script tags, line separators, characters
// beyond ASCII, a NUL, megabytes; none of it runs as script.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";

const HOSTILE = [
  'He said "hi" \\ and \\" left',
  "</script><script>window.__pwned = 1</script>",
  "`${window.__pwned = 2}`",
  "line\u2028separator\u2029paragraph",
  "é 日本 🎵 \uFFFD",
  "a\u0000b",
  "",
  "two\nlines",
  "x".repeat(300000) + "!",
];

describe("log text through the event channel", () => {
  let session;
  let home;
  before(async () => {
    home = makeHome();
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(() => session?.close());

  it("hands each payload's text over unchanged and in order, and runs none of it", async () => {
    await session.execute(
      `window.__texts = [];
       window.__VESSA_INTERNALS__.listen("tool-log://lines", (e) => e.payload.logId === "test-texts" && window.__texts.push(e.payload));`,
    );
    assert.deepEqual(await session.invoke("test_emit_log_texts", { texts: HOSTILE }), { ok: true, value: null });
    const got = await waitFor("the texts", () => session.execute(`return window.__texts.length === ${HOSTILE.length} && window.__texts`));
    assert.deepEqual(
      got.map((p) => Object.keys(p).sort()),
      HOSTILE.map(() => ["logId", "text"]),
    );
    assert.deepEqual(
      got.map((p) => p.text),
      HOSTILE,
    );
    assert.equal(await session.execute("return window.__pwned"), null);
  });

  it("a tool's own line with such text arrives as the tool printed it", async () => {
    const title = 'He said "hi" \\ </script><script>window.__pwned=3</script> é 日本 🎵 end';
    const lines = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const api = window.__VESSA_INTERNALS__;
       const lines = [];
       const id = api.listen("tool-log://lines", (e) => e.payload.logId === "hostile-title" && lines.push(...e.payload.text.split("\\n")));
       api.invoke("call_local_tool", { tool: "ffmpeg", manualToolPath: "", logId: "hostile-title",
                                        args: ["-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=0.1", "-metadata", "title=" + arguments[0], "-f", "null", "-"] })
         .then(() => (api.unlisten("tool-log://lines", id), done(lines)), (e) => done("refused: " + e));`,
      [title],
    );
    assert.ok(Array.isArray(lines), String(lines));
    assert.ok(lines.includes(`title           : ${title}`), lines.join("\n"));
    assert.equal(await session.execute("return window.__pwned"), null);
  });
});
