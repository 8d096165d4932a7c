// The chat file tools through the browser host's bridge: a file uploaded in
// chunks, listed and read back, and the whole-computer question answered by
// the host's scripted dialogs.
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, invoke, test } from "./fixtures";

test("an upload in chunks is listed and read back, and the whole-computer question is asked once", async ({
  velto,
  page,
}) => {
  const answers = join(mkdtempSync(join(tmpdir(), "velto-answers-")), "answers.jsonl");
  writeFileSync(answers, "true\n");
  await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
  await page.goto(velto.address);
  const chatId = "chat-e2e";
  const text = "first piece, second piece";
  const pieces = [text.slice(0, 12), text.slice(12)];
  let offset = 0;
  for (const [index, piece] of pieces.entries()) {
    const answer = (await invoke(page, "fs_write_bytes", {
      path: "notes/upload.txt",
      base64: Buffer.from(piece).toString("base64"),
      offset,
      last: index === pieces.length - 1,
      chatId,
    })) as { status: string; bytes: number };
    offset += piece.length;
    expect(answer.status).toBe(index === pieces.length - 1 ? "saved" : "partial");
    expect(answer.bytes).toBe(offset);
  }
  const listing = (await invoke(page, "fs_list", { path: "notes", chatId })) as {
    entries: { name: string; size: number }[];
    count: number;
  };
  expect(listing.count).toBe(1);
  expect(listing.entries[0]).toMatchObject({ name: "upload.txt", size: text.length });
  expect(await invoke(page, "fs_read", { path: "notes/upload.txt", chatId })).toEqual({
    content: text,
    encoding: "utf8",
  });
  const bytes = (await invoke(page, "fs_read_bytes", { path: "notes/upload.txt", chatId })) as { base64: string };
  expect(Buffer.from(bytes.base64, "base64").toString()).toBe(text);

  writeFileSync(join(velto.root, "home", "outside.txt"), "outside");
  const outside = join(velto.root, "home", "outside.txt");
  await expect(invoke(page, "fs_read", { path: outside, chatId })).rejects.toBeTruthy();
  expect(await invoke(page, "fs_whole_computer", { chatId, on: true })).toBe(true);
  expect(await invoke(page, "fs_read", { path: outside, chatId })).toEqual({ content: "outside", encoding: "utf8" });
  expect(readFileSync(answers, "utf8")).toBe("true\n");
});
