// Reading and driving the converter view of the main window in tests.

/** The window's whole log (the view shows only its newest line). */
export const windowLog = (session) => session.execute("return window.__MORVANE_LOG__.text()");

/** The text of the element with this test id, or null without one. */
export const text = (session, testId) =>
  session.execute(`const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent : null;`);

export const click = (session, testId) => session.execute(`document.querySelector('[data-testid="${testId}"]').click()`);

/** Picks an output format; answers the one now selected. */
export const choose = (session, format) =>
  session.execute(
    `const s = document.querySelector('[data-testid="format"]');
     const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
     set.call(s, arguments[0]); s.dispatchEvent(new Event("change", { bubbles: true })); return s.value;`,
    [format],
  );

/** The install prompt's dialog text, or null while none is shown. */
export const installPrompt = (session) =>
  session.execute(`const d = document.querySelector('[data-testid="tool-install-prompt"] [role="dialog"]'); return d ? d.innerText : null;`);
