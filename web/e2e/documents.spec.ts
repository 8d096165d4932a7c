// Document reading in the real browser: a PDF written by hand and a DOCX
// written by python-docx are extracted by the interface's own code (pdf.js
// with its parser in a web worker, mammoth) under the application's script
// policy, and a damaged file fails with the file's name.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { expect, test as base } from "./fixtures";
import { handWrittenPdf } from "./pdf_fixture";

// The reading page, built once per worker and served by Vite's preview server.
const test = base.extend<object, { documentsPage: string }>({
  documentsPage: [
    async ({}, use) => {
      const { build, preview } = await import("vite");
      const here = dirname(fileURLToPath(import.meta.url));
      const configFile = join(here, "vite.e2e.config.ts");
      const root = join(here, "documents_page");
      const outDir = mkdtempSync(join(tmpdir(), "velto-documents-"));
      try {
        await build({ configFile, root, build: { outDir, emptyOutDir: true, minify: false } });
        const server = await preview({ configFile, root, build: { outDir }, preview: { host: "127.0.0.1", port: 0 } });
        const address = server.httpServer.address() as { port: number };
        try {
          await use(`http://127.0.0.1:${address.port}/`);
        } finally {
          await server.close();
        }
      } finally {
        rmSync(outDir, { recursive: true, force: true });
      }
    },
    { scope: "worker", timeout: 180_000 },
  ],
});

function pythonDocx(): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "velto-docx-"));
  try {
    const path = join(folder, "report.docx");
    execFileSync("/usr/bin/python3", [
      "-c",
      "import docx, sys\nd = docx.Document()\nd.add_heading('Quarterly report', 1)\nd.add_paragraph('Revenue grew by nine percent.')\nd.save(sys.argv[1])",
      path,
    ]);
    return readFileSync(path);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

async function extract(page: Page, name: string, bytes: Buffer): Promise<{ text?: string; error?: string }> {
  return page.evaluate(
    async ([fileName, base64]) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const reader = (window as any).__veltoDocuments;
      try {
        return { text: await reader.extractText(new File([data], fileName)) };
      } catch (error) {
        return { error: (error as Error).message };
      }
    },
    [name, bytes.toString("base64")] as const,
  );
}

test("PDF pages and DOCX paragraphs are read in the browser; damaged files name themselves", async ({ page, documentsPage }) => {
  test.setTimeout(120_000);
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(documentsPage);
  await page.waitForFunction(() => Boolean((window as any).__veltoDocuments));

  const pdf = await extract(page, "letter.pdf", handWrittenPdf());
  expect(pdf.error).toBeUndefined();
  const [first, second, ...rest] = pdf.text!.split("\n\n");
  expect(rest).toEqual([]);
  expect(first.replace(/\s+/g, " ").trim()).toBe("Hello PDF world");
  expect(second.trim()).toBe("Second page");
  // The parser ran in a worker of this page's own origin.
  const workers = page.workers().map((worker) => worker.url());
  expect(workers.some((url) => url.startsWith(documentsPage) && url.includes("pdf.worker"))).toBe(true);

  const docx = await extract(page, "report.docx", pythonDocx());
  expect(docx.error).toBeUndefined();
  expect(docx.text!.trim().split(/\n+/)).toEqual(["Quarterly report", "Revenue grew by nine percent."]);

  for (const name of ["broken.pdf", "broken.docx"]) {
    const damaged = await extract(page, name, Buffer.from("this is not a document"));
    expect(damaged.text).toBeUndefined();
    expect(damaged.error).toMatch(new RegExp(`^Failed to extract text from "${name.replace(".", "\\.")}": .+`));
  }
  expect(await page.evaluate(() => (window as any).__veltoDocuments.chunkText(""))).toEqual([]);
  expect(problems.filter((text) => /Content Security Policy|Refused/.test(text))).toEqual([]);
});
