// Bytes over the bridge of the browser host, in headless Chromium: a page
// saves 64 MiB through save_binary_file_dialog, reads 200 MB from a loopback
// server through proxy_localhost_stream, and misused transfers are refused.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, invoke, test } from "./fixtures";

// Byte i of a test payload.
function patternBytes(size: number): Buffer {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = (i * 31 + Math.floor(i / 4099)) & 0xff;
  return out;
}

function sha256(bytes: Uint8Array): string {
  return createHash("sha256").update(bytes).digest("hex");
}

test("a 64 MiB save and a 200 MB answer cross whole, and misused transfers are refused", async ({ velto, page }) => {
  test.setTimeout(180_000);
  const folder = mkdtempSync(join(tmpdir(), "velto-bytes-"));
  const target = join(folder, "saved.bin");
  const answers = join(folder, "answers.jsonl");
  writeFileSync(answers, JSON.stringify(target) + "\n");
  await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
  await page.goto(velto.address);
  await expect.poll(() => page.evaluate(() => "__VELTO_SHELL__" in window)).toBe(true);

  // The page makes the bytes itself and sends them as a Uint8Array.
  const saved = await page.evaluate(async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + Math.floor(i / 4099)) & 0xff;
    const shell = (window as unknown as { __VELTO_SHELL__: { invoke(n: string, a: unknown): Promise<unknown> } }).__VELTO_SHELL__;
    return shell.invoke("save_binary_file_dialog", { bytes, defaultName: "saved.bin", extension: "bin" });
  }, 64 * 1024 * 1024);
  expect(saved).toBe(target);
  expect(sha256(readFileSync(target))).toBe(sha256(patternBytes(64 * 1024 * 1024)));

  // 200 MB from a loopback server, answered as one Uint8Array.
  const body = patternBytes(200_000_000);
  const server = createServer((_, res) => {
    res.setHeader("content-type", "application/octet-stream");
    res.end(body);
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", () => ready()));
  const url = `http://127.0.0.1:${(server.address() as { port: number }).port}/big.bin`;
  try {
    const fetched = await page.evaluate(async (address) => {
      const shell = (window as unknown as { __VELTO_SHELL__: { invoke(n: string, a: unknown): Promise<unknown> } }).__VELTO_SHELL__;
      const bytes = await shell.invoke("proxy_localhost_stream", { url: address, method: "GET", body: null });
      if (!(bytes instanceof Uint8Array)) return { kind: typeof bytes };
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      return { kind: "bytes", size: bytes.byteLength, digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
    }, url);
    expect(fetched).toEqual({ kind: "bytes", size: body.length, digest: sha256(body) });
  } finally {
    server.close();
  }

  // A transfer id that names nothing, as an argument and as a download.
  const unknown = await page.evaluate(async () => {
    const shell = (window as unknown as { __VELTO_SHELL__: { invoke(n: string, a: unknown): Promise<unknown> } }).__VELTO_SHELL__;
    try {
      await shell.invoke("save_binary_file_dialog", { bytes: { __bytes: "0".repeat(32) } });
      return "saved";
    } catch (error) {
      return String(error);
    }
  });
  expect(unknown).toBe(
    "invalid args `bytes` for command `save_binary_file_dialog`: No byte transfer of this page has that id; it may have been used already.",
  );
  const statuses = await page.evaluate(async () => {
    const secret = sessionStorage.getItem("kh-browser-secret") ?? "";
    const guessed = await fetch("/__velto/transfer/" + "0".repeat(32), { headers: { "X-Velto-Secret": secret } });
    const bare = await fetch("/__velto/transfer/" + "0".repeat(32));
    return [guessed.status, (await guessed.json()).error, bare.status];
  });
  expect(statuses).toEqual([404, "No byte transfer of this page has that id; it may have been used already.", 403]);
  // A number list is no longer bytes.
  await expect(invoke(page, "save_binary_file_dialog", { bytes: [1, 2, 3] })).rejects.toThrow("invalid args `bytes`");
  expect(await invoke(page, "is_onboarding_done")).toBe(true);
});
