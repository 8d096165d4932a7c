// The link check against the table of link cases the backend's tests read
// too (tests/comfy/pack_links.json). A row's "web" object holds the
// interface's own answer where it differs on purpose.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { REPO_ROOT } from "../testing/standin";
import { LINK_HINT, validateRepoLink } from "./pack_link";

interface LinkColumns {
  url?: string;
  folder?: string;
  reason?: string;
}
interface LinkCase extends LinkColumns {
  name: string;
  link: string;
  web?: LinkColumns;
}

const table = JSON.parse(readFileSync(join(REPO_ROOT, "tests", "comfy", "pack_links.json"), "utf8")) as { hint: string; cases: LinkCase[] };

describe("validateRepoLink on the shared link cases", () => {
  it("uses the backend's hint", () => {
    expect(table.hint).toBe(LINK_HINT);
  });

  it.each(table.cases.map((row) => [row.name, row] as const))("%s", (_name, row) => {
    const expected = row.web ? { ...row, url: undefined, folder: undefined, reason: undefined, ...row.web } : row;
    const answer =
      expected.reason !== undefined
        ? { ok: false, reason: expected.reason + table.hint }
        : { ok: true, url: expected.url, folder: expected.folder };
    expect(validateRepoLink(row.link)).toEqual(answer);
  });
});
