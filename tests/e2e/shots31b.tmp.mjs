import { writeFileSync } from "node:fs";
import { Session, waitFor, sleep } from "./lib/driver.mjs";
const sizes = { "small-square": [500, 500], wide: [860, 305], "large-square": [720, 720] };
const session = await Session.start();
try {
  await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  for (const [size, [width, height]] of Object.entries(sizes)) {
    for (const label of (process.env.ONLY ?? "settings,log,tool-setup,update").split(",")) {
      await session.switchToLabel("main");
      const r = await session.invoke("test_open_window", { label, width, height });
      if (!r.ok) throw new Error(JSON.stringify(r));
      await session.switchToLabel(label);
      await waitFor(`${label} to mount`, () => session.execute("return document.getElementById('root')?.childElementCount > 0"));
      await sleep(1500);
      if (label === "settings") {
        await waitFor("groups", () => session.execute("return document.querySelectorAll('[data-settings-group]').length >= 3"));
        for (const group of ["saving", "performance", "application"]) {
          await session.execute(`document.querySelectorAll('[data-settings-group]').forEach((g) => { g.open = g.dataset.settingsGroup === arguments[0]; }); document.querySelector('[data-settings-group="' + arguments[0] + '"]').scrollIntoView();`, [group]);
          await sleep(700);
          const s = await session.request("GET", session.s("/screenshot"));
          writeFileSync(`/tmp/shots31b/settings-${group}-${size}.png`, Buffer.from(s.value ?? s, "base64"));
        }
      }
      const shot = await session.request("GET", session.s("/screenshot"));
      writeFileSync(`/tmp/shots31b/${label}-${size}.png`, Buffer.from(shot.value ?? shot, "base64"));
      await session.switchToLabel("main");
      await session.invoke("test_close_window", { label });
      await waitFor(`${label} to close`, async () => !(await session.invoke("test_echo", { text: "x" }).then(() => false)) || true);
      await sleep(800);
    }
  }
} finally {
  await session.close();
}
