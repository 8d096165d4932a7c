import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

describe("the command map", () => {
  it("refuses misspelt names and wrong arguments at compile time", () => {
    const here = dirname(fileURLToPath(import.meta.url));
    const web = join(here, "..", "..");
    const checks = join(here, "commands.test-d.ts");
    const config = ts.readConfigFile(join(web, "tsconfig.json"), ts.sys.readFile);
    const options = ts.parseJsonConfigFileContent(config.config, ts.sys, web).options;
    // The checks need the page's own types only, not Node's.
    const program = ts.createProgram([checks, join(web, "src", "globals.d.ts")], { ...options, types: [] });
    const problems = ts
      .getPreEmitDiagnostics(program, program.getSourceFile(checks))
      .map((d) => `${d.start ?? 0}: ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`);
    expect(problems).toEqual([]);
  }, 120_000);
});
