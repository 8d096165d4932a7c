import { describe, expect, it } from "vitest";
import { base64Bytes, fallbackNote, isTerminalToggle, payloadOf, ptySessionId } from "./full_terminal_logic";

describe("full terminal glue", () => {
  it("makes session ids the backend accepts", () => {
    const id = ptySessionId();
    expect(id).toMatch(/^pty-[0-9a-z]+$/);
    expect(id.length).toBeLessThanOrEqual(64);
    expect(id.slice(4, -4)).toBe(id.slice(4, -4).replace(/[^0-9a-z]/g, ""));
  });

  it.each([
    { error: new Error("Too many terminals are open. Close one first."), text: "Too many terminals are open. Close one first." },
    { error: "x".repeat(200), text: "x".repeat(120) },
  ])("names the first 120 characters of the start failure", ({ error, text }) => {
    expect(fallbackNote(error)).toBe(`The full terminal could not start (${text}). Using the simple terminal instead.`);
  });

  it("decodes output to bytes, a character split across events included", () => {
    const euro = new TextEncoder().encode("€");
    const first = base64Bytes(btoa(String.fromCharCode(euro[0], euro[1])));
    expect([...first, ...base64Bytes(btoa(String.fromCharCode(euro[2])))]).toEqual([...euro]);
  });

  it.each([
    { payload: { id: "pty-a", data: "eA==" }, mine: true },
    { payload: { id: "pty-b", data: "eA==" }, mine: false },
    { payload: null, mine: false },
    { payload: "pty-a", mine: false },
  ])("takes only its own session's events ($payload)", ({ payload, mine }) => {
    expect(payloadOf("pty-a", payload) !== null).toBe(mine);
  });

  it.each([
    { event: { ctrlKey: true, key: "`" }, toggles: true },
    { event: { ctrlKey: true, key: "~", code: "Backquote" }, toggles: true },
    { event: { ctrlKey: false, key: "`" }, toggles: false },
    { event: { ctrlKey: true, key: "c" }, toggles: false },
  ])("Ctrl+` toggles the panel ($event)", ({ event, toggles }) => {
    expect(isTerminalToggle(event)).toBe(toggles);
  });
});
