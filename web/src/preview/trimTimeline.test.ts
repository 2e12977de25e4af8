// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  canDelete, initialTimeline, moveHandle, shortcutAction, speedOf, timelineReducer, trimSections, workingEdit,
  type TimelineAction, type TimelineEdit, type TimelineState,
} from "./trimTimeline";

const run = (state: TimelineState, ...actions: TimelineAction[]) => actions.reduce(timelineReducer, state);
const edit = (over: Partial<TimelineEdit> = {}): TimelineEdit => ({ start: 0, end: 10, removed: [], cuts: [], speeds: [], ...over });
const at = (over: Partial<TimelineEdit> = {}) => ({ ...initialTimeline(10), edit: edit(over) });

describe("the working edit and its sections", () => {
  it("overlays the host's trim on the whole source and drops its duration", () => {
    expect(workingEdit(30, null)).toEqual(edit({ end: 30 }));
    expect(workingEdit(30, { start: 2, end: 5, duration: 3, cuts: [4] })).toEqual(edit({ start: 2, end: 5, cuts: [4] }));
    expect(workingEdit(30, { start: 2 } as never).end).toBe(30);
  });

  it("splits at cuts and removed ranges inside the edit and marks fully removed sections", () => {
    const e = edit({ start: 1, end: 9, cuts: [3, 3, 12], removed: [{ start: 5, end: 7 }, { start: 0, end: 0.5 }] });
    expect(trimSections(e)).toEqual([
      { start: 1, end: 3, deleted: false },
      { start: 3, end: 5, deleted: false },
      { start: 5, end: 7, deleted: true },
      { start: 7, end: 9, deleted: false },
    ]);
  });
});

describe("timelineReducer", () => {
  it.each<[string, Partial<TimelineEdit>, TimelineAction[], Partial<TimelineEdit>]>([
    ["a cut inside", {}, [{ type: "cut", time: 4 }], { cuts: [4] }],
    ["cuts are sorted and not repeated", {}, [{ type: "cut", time: 6 }, { type: "cut", time: 4 }, { type: "cut", time: 6 }], { cuts: [4, 6] }],
    ["a cut within 0.02 s of the start does nothing", { start: 1 }, [{ type: "cut", time: 1.02 }], { start: 1, cuts: [] }],
    ["a cut within 0.02 s of the end does nothing", {}, [{ type: "cut", time: 9.98 }], { cuts: [] }],
    ["a cut just past 0.02 s counts", {}, [{ type: "cut", time: 0.021 }], { cuts: [0.021] }],
    ["a start typed beyond the end is ignored", { end: 5 }, [{ type: "setStart", value: 6 }], { start: 0 }],
    ["a start equal to the end is ignored", { end: 5 }, [{ type: "setStart", value: 5 }], { start: 0 }],
    ["a negative start becomes 0", { start: 3 }, [{ type: "setStart", value: -2 }], { start: 0 }],
    ["an end past the duration is clamped", {}, [{ type: "setEnd", value: 99 }], { end: 10 }],
    ["an end before the start is ignored", { start: 4 }, [{ type: "setEnd", value: 3 }], { end: 10 }],
    ["a number that is no number is ignored", {}, [{ type: "setEnd", value: NaN }], { end: 10 }],
    ["a delete removes the selected section", { cuts: [4] }, [{ type: "select", section: { start: 4, end: 10 } }, { type: "delete" }], { removed: [{ start: 4, end: 10 }] }],
    ["the last kept section cannot be deleted", { cuts: [4], removed: [{ start: 4, end: 10 }] }, [{ type: "select", section: { start: 0, end: 4 } }, { type: "delete" }], { removed: [{ start: 4, end: 10 }] }],
    ["a deleted section cannot be deleted again", { cuts: [2, 4], removed: [{ start: 2, end: 4 }] }, [{ type: "select", section: { start: 2, end: 4 } }, { type: "delete" }], { removed: [{ start: 2, end: 4 }] }],
    ["restore drops every range covering the section", { removed: [{ start: 2, end: 6 }, { start: 3, end: 4 }, { start: 7, end: 8 }] }, [{ type: "restore", section: { start: 3, end: 4 } }], { removed: [{ start: 7, end: 8 }] }],
    ["speed choices stack on the selected section", { cuts: [5] }, [{ type: "select", section: { start: 0, end: 5 } }, { type: "speed", rate: 2 }, { type: "speed", rate: 0.5 }], { speeds: [{ start: 0, end: 5, rate: 2 }, { start: 0, end: 5, rate: 0.5 }] }],
    ["an unknown rate is refused", {}, [{ type: "select", section: { start: 0, end: 10 } }, { type: "speed", rate: 3 }], { speeds: [] }],
  ])("%s", (_, given, actions, expected) => {
    expect(run(at(given), ...actions).edit).toEqual(edit({ ...given, ...expected }));
  });

  it("undo and redo walk the history, clear the selection, and a new commit drops the redo steps", () => {
    let s = run(at(), { type: "cut", time: 2 }, { type: "cut", time: 5 }, { type: "select", section: { start: 2, end: 5 } });
    s = run(s, { type: "undo" });
    expect([s.edit.cuts, s.selected, s.future.length]).toEqual([[2], null, 1]);
    s = run(s, { type: "undo" }, { type: "undo" });
    expect(s.edit.cuts).toEqual([]);
    s = run(s, { type: "redo" }, { type: "redo" }, { type: "redo" });
    expect(s.edit.cuts).toEqual([2, 5]);
    s = run(s, { type: "undo" }, { type: "cut", time: 7 });
    expect([s.edit.cuts, s.future]).toEqual([[2, 7], []]);
    expect(run(s, { type: "redo" })).toBe(s);
  });

  it("keeps at most 100 undo steps and does not record edits that change nothing", () => {
    let s = at();
    for (let i = 1; i <= 120; i++) s = run(s, { type: "cut", time: i / 20 });
    s = run(s, { type: "setStart", value: 0 });
    expect(s.past).toHaveLength(100);
    for (let i = 0; i < 100; i++) s = run(s, { type: "undo" });
    expect(s.edit.cuts).toHaveLength(20);
  });

  it("a handle drag reports intermediate edits without history and commits once on release", () => {
    const s0 = at({ cuts: [5] });
    const dragging = run(s0, { type: "press" }, { type: "move", section: { start: 5, end: 10 }, side: "start", time: 6 }, { type: "move", section: { start: 5, end: 10 }, side: "start", time: 7 });
    expect(dragging.edit.removed).toEqual([{ start: 5, end: 7 }]);
    expect(dragging.past).toEqual([]);
    const done = run(dragging, { type: "release" });
    expect(done.past).toEqual([s0.edit]);
    expect(run(done, { type: "undo" }).edit).toEqual(s0.edit);
    expect(run(s0, { type: "press" }, { type: "release" }).past).toEqual([]);
  });

  it("zoom stays within 1 to 8", () => {
    expect([run(at(), { type: "zoom", value: 9 }).zoom, run(at(), { type: "zoom", value: 0.5 }).zoom, run(at(), { type: "zoom", value: 2.25 }).zoom]).toEqual([8, 1, 2.25]);
  });

  it("delete is offered only for a kept section when more than one is kept", () => {
    expect(canDelete(at())).toBe(false);
    expect(canDelete(run(at(), { type: "select", section: { start: 0, end: 10 } }))).toBe(false);
    expect(canDelete(run(at({ cuts: [3] }), { type: "select", section: { start: 0, end: 3 } }))).toBe(true);
    expect(canDelete(run(at({ cuts: [3] }), { type: "select", section: { start: 0, end: 2 } }))).toBe(false);
  });

  it("the drop-down shows the latest rate for the exact section", () => {
    const e = edit({ speeds: [{ start: 0, end: 5, rate: 2 }, { start: 0, end: 6, rate: 4 }, { start: 0, end: 5, rate: 0.25 }] });
    expect([speedOf(e, { start: 0, end: 5 }), speedOf(e, { start: 0, end: 4 }), speedOf(e, null)]).toEqual([0.25, 1, 1]);
  });
});

describe("moveHandle", () => {
  const e = edit({ start: 1, end: 9, cuts: [5] });
  it.each<[string, { start: number; end: number }, "start" | "end", number, Partial<TimelineEdit>]>([
    ["the edit's start moves", { start: 1, end: 5 }, "start", 2, { start: 2 }],
    ["the start stops 0.02 s before the section end", { start: 1, end: 5 }, "start", 8, { start: 4.98 }],
    ["the start stays within its section", { start: 1, end: 5 }, "start", 0, { start: 1 }],
    ["the edit's end moves", { start: 5, end: 9 }, "end", 7, { end: 7 }],
    ["the end stops 0.02 s after the section start", { start: 5, end: 9 }, "end", 1, { end: 5.02 }],
    ["an inner start removes the range it passed", { start: 5, end: 9 }, "start", 6, { removed: [{ start: 5, end: 6 }] }],
    ["an inner end removes the range it passed", { start: 1, end: 5 }, "end", 4, { removed: [{ start: 4, end: 5 }] }],
    ["an inner handle dragged into its neighbour removes up to 0.02 s before it", { start: 5, end: 9 }, "start", 20, { removed: [{ start: 5, end: 8.98 }] }],
    ["an inner handle left in place removes nothing", { start: 5, end: 9 }, "start", 5, {}],
  ])("%s", (_, section, side, time, expected) => {
    const moved = moveHandle(e, section, side, time);
    expect(moved).toEqual({ ...e, ...expected });
  });
});

describe("shortcutAction", () => {
  const field = { closest: (s: string) => (s.includes("input") ? {} : null) } as unknown as EventTarget;
  const plain = { closest: () => null } as unknown as EventTarget;
  it.each([
    [{ key: "s" }, plain, { type: "cut", time: 3 }],
    [{ key: "C" }, plain, { type: "cut", time: 3 }],
    [{ key: "d" }, plain, { type: "delete" }],
    [{ key: "z", ctrlKey: true }, plain, { type: "undo" }],
    [{ key: "z", metaKey: true }, plain, { type: "undo" }],
    [{ key: "Z", ctrlKey: true, shiftKey: true }, plain, { type: "redo" }],
    [{ key: "z", ctrlKey: true }, field, null],
    [{ key: "s" }, field, null],
    [{ key: "s", ctrlKey: true }, plain, null],
    [{ key: "x" }, plain, null],
  ])("%j", (event, target, expected) => {
    expect(shortcutAction(event, target, 3)).toEqual(expected);
  });
});

describe("one edit history", () => {
  // The timeline's undo and redo are the editors' shared history: the same
  // steps through createEditHistory give the same edit at every turn.
  it("steps as createEditHistory does through commits, undos past the start, redos and a new branch", async () => {
    const { createEditHistory } = await import("../conversion/edits");
    const actions: TimelineAction[] = [
      { type: "cut", time: 2 }, { type: "cut", time: 5 }, { type: "setStart", value: 1 },
      { type: "undo" }, { type: "undo" }, { type: "undo" }, { type: "undo" }, { type: "redo" },
      { type: "cut", time: 7 }, { type: "redo" }, { type: "undo" },
    ];
    let state = initialTimeline(10);
    const history = createEditHistory(state.edit);
    for (const action of actions) {
      const before = state.edit;
      state = timelineReducer(state, action);
      if (action.type === "undo") history.undo();
      else if (action.type === "redo") history.redo();
      else if (state.edit !== before) history.commit(state.edit);
      expect([state.edit, state.past.length > 0, state.future.length > 0]).toEqual([history.current, history.canUndo, history.canRedo]);
    }
    expect(state.edit.cuts).toEqual([2]);
  });
});
