// A tool location set as the user sets it: Browse opens the native chooser,
// the test build answers it with the program, and the program's own check
// decides. Answers the command's {ok, value} or {ok: false, error}.
import assert from "node:assert/strict";
import { waitFor } from "./driver.mjs";

export async function pickToolLocation(session, tool, program) {
  // Started from the page and not awaited: the command waits for the chooser.
  await session.execute(
    `window.__toolPick = undefined;
     window.__VESSA_INTERNALS__.invoke("choose_tool_location", { tool: arguments[0] }).then(
       (value) => { window.__toolPick = { ok: true, value }; },
       (error) => { window.__toolPick = { ok: false, error: String(error) }; });`,
    [tool],
  );
  await waitFor("the tool chooser", async () => {
    const shown = await session.invoke("test_shown_file_dialog", {});
    return shown.ok && shown.value?.action === "open";
  }, 30000);
  const answered = await session.invoke("test_answer_file_dialog", { path: program });
  assert.ok(answered.ok, answered.error);
  return waitFor("the chooser's answer", () => session.execute("return window.__toolPick ?? null"), 120000);
}
