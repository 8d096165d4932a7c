import { describe, expect, it } from "vitest";
import { isCommandName } from "./command_names";

describe("isCommandName", () => {
  it.each([
    ["start_bundled_engine", true],
    ["exit_app", true],
    ["Exit_app", false],
    ["exit-app", false],
    ["", false],
  ])("%s -> %s", (name, expected) => {
    expect(isCommandName(name)).toBe(expected);
  });
});
