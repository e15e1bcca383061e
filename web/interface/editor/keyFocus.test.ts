// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from "vitest";
import { installKeyFocusMarks, keyFocusAttribute } from "./keyFocus";

const el = (id: string) => document.getElementById(id)!;
const marked = (id: string) => el(id).hasAttribute(keyFocusAttribute);
const key = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
const pointerDown = () => el("b").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));

beforeAll(() => {
  document.body.innerHTML = `<button id="a">A</button><button id="b">B</button>`;
  installKeyFocusMarks();
});

describe("focus marks", () => {
  it("marks focus that a script moves after a key press, and only until it moves on", () => {
    pointerDown();
    key();
    el("a").focus();
    expect(marked("a")).toBe(true);
    el("b").focus();
    expect([marked("a"), marked("b")]).toEqual([false, true]);
  });

  it("a pointer press takes the mark off and leaves later focus unmarked until the next key", () => {
    key();
    el("a").focus();
    pointerDown();
    expect(marked("a")).toBe(false);
    el("b").focus();
    expect(marked("b")).toBe(false);
    key();
    el("a").focus();
    expect(marked("a")).toBe(true);
  });
});
