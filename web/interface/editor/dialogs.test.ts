// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from "vitest";
import { readNumberField, runDialog, wireDialogCloseButtons } from "./dialogs";
import { loadPageMarkup } from "./testPage";

const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const dialog = (id: string) => document.getElementById(id) as HTMLDialogElement;

beforeAll(() => {
  loadPageMarkup();
  wireDialogCloseButtons();
});

describe("runDialog", () => {
  it("confirms with the OK button and runs the preparation first", async () => {
    let prepared = false;
    const result = runDialog("tone-dialog", "tone-ok", () => {
      prepared = true;
      expect(dialog("tone-dialog").open).toBe(false);
    });
    expect(prepared).toBe(true);
    expect(dialog("tone-dialog").open).toBe(true);
    document.getElementById("tone-ok")!.click();
    expect(await result).toBe(true);
    expect(dialog("tone-dialog").open).toBe(false);
  });

  it("confirms with Enter in an input, as the OK button does", async () => {
    const result = runDialog("tone-dialog", "tone-ok");
    const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    input("tone-frequency").dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(await result).toBe(true);
  });

  it.each([
    [
      "a closing button",
      () => document.querySelector<HTMLElement>("#silence-dialog [data-close]")!.click(),
    ],
    ["Escape (the dialog closes)", () => dialog("silence-dialog").close()],
  ])("answers false when %s closes it", async (_name, close) => {
    const result = runDialog("silence-dialog", "silence-ok");
    close();
    expect(await result).toBe(false);
  });

  it("forgets the Enter handler once closed", async () => {
    const result = runDialog("amplify-dialog", "amplify-ok");
    dialog("amplify-dialog").close();
    expect(await result).toBe(false);
    input("amplify-db").dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", bubbles: true }),
    );
    expect(dialog("amplify-dialog").open).toBe(false);
  });

  it("keeps field values between two openings", async () => {
    let result = runDialog("tone-dialog", "tone-ok");
    input("tone-frequency").value = "1000";
    dialog("tone-dialog").close();
    await result;
    result = runDialog("tone-dialog", "tone-ok");
    expect(input("tone-frequency").value).toBe("1000");
    dialog("tone-dialog").close();
    await result;
  });
});

describe("readNumberField", () => {
  it.each([
    ["a value inside the range", "440", 440],
    ["below the minimum: raised to it", "0", 1],
    ["above the maximum: lowered to it", "99999", 22050],
    ["empty: 0, then clamped", "", 1],
    ["a fraction", "12.5", 12.5],
  ])("%s", (_name, value, expected) => {
    input("tone-frequency").value = value;
    expect(readNumberField("tone-frequency", 1, 22050, 440)).toBe(expected);
  });

  it("gives the fallback for a value that is not a finite number", () => {
    const field = document.createElement("input");
    field.id = "free-text";
    field.value = "1e999";
    document.body.append(field);
    expect(readNumberField("free-text", 0, 10, 3)).toBe(3);
    field.value = "abc";
    expect(readNumberField("free-text", 0, 10, 3)).toBe(3);
  });
});
