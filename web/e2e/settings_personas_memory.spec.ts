// The Agent tab's "Personas" and "Memory" sections in the real browser host:
// a PNG character card made here imported with its thumbnail, an oversized
// file refused before it is read, a card saved through the scripted save
// dialog, and the memory list's add, edit, mark, search, outdated switch,
// export and re-import, and the two-click "Clear".
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { openSection, openSettings, profileScript } from "./settings_helpers";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, crc]);
}

/** A grey-scale PNG of this size carrying a character card in a "chara" text chunk. */
function cardPng(width: number, height: number, card: object): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey-scale
  const rows = Buffer.alloc((width + 1) * height, 0x60);
  for (let row = 0; row < height; row += 1) rows[row * (width + 1)] = 0; // filter "none"
  const text = Buffer.concat([Buffer.from("chara\0", "latin1"), Buffer.from(Buffer.from(JSON.stringify(card)).toString("base64"), "latin1")]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("tEXt", text),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const CARD = {
  spec: "chara_card_v2",
  spec_version: "2.0",
  data: { name: "Captain Mira", description: "A calm starship captain.", personality: "steady", scenario: "", first_mes: "Welcome aboard.", mes_example: "", creator_notes: "  Best with long replies.  " },
};

async function openAgentSection(page: Page, address: string, title: string) {
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  await openSettings(page, "Agent");
  return openSection(page, title);
}

test("a PNG card imports with its thumbnail and is saved through the save dialog; an oversized file is refused", async ({ velto, page }, testInfo) => {
  test.setTimeout(120_000);
  const dir = mkdtempSync(join(tmpdir(), "velto-cards-"));
  const target = join(dir, "mira-out.json");
  const answers = join(dir, "answers.jsonl");
  writeFileSync(answers, `${JSON.stringify(target)}\n`);
  await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
  await page.addInitScript(profileScript({ personasEnabled: true }));
  const body = await openAgentSection(page, velto.address, "Personas");
  const input = body.locator("[data-kh-card-input]");
  await expect(input).toHaveAttribute("accept", ".png,.json,image/png,application/json");

  await input.setInputFiles({ name: "huge.png", mimeType: "image/png", buffer: Buffer.alloc(20_971_521) });
  await expect(body.getByText("This file is larger than 20 MB.")).toBeVisible();

  await input.setInputFiles({ name: "mira.png", mimeType: "image/png", buffer: cardPng(1000, 400, CARD) });
  await expect(body.getByText("Imported Captain Mira. New chats start with this character.")).toBeVisible();
  const tile = body.locator("[data-kh-persona]").filter({ hasText: "Captain Mira" });
  await expect(tile.getByRole("button", { name: "Captain Mira" })).toHaveAttribute("aria-pressed", "true");
  const image = tile.locator("[data-kh-persona-image]");
  await expect(image).toHaveAttribute("src", /^data:image\/jpeg;base64,/);
  expect(await image.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])).toEqual([256, 102]);
  await expect(body.getByText("Creator notes for Captain Mira")).toBeVisible();
  await expect(body.getByText("Best with long replies.", { exact: true })).toBeVisible();
  await page.locator("#set-personas").screenshot({ path: testInfo.outputPath("persona-grid.png") });

  await tile.hover();
  await tile.getByRole("button", { name: "Export as character card" }).click();
  await expect(body.getByText(`Saved to ${target}.`)).toBeVisible();
  const saved = JSON.parse(readFileSync(target, "utf8"));
  expect(saved).toMatchObject({ spec: "chara_card_v2", data: { name: "Captain Mira", first_mes: "Welcome aboard." } });

  // The editor with its own sampling and reminder.
  await tile.hover();
  await tile.getByRole("button", { name: "Edit persona" }).click();
  const editor = body.locator("[data-kh-persona-editor]");
  await editor.getByLabel("Top K").fill("2.7");
  await editor.getByLabel("Temperature").fill("5");
  await editor.getByLabel("Reminder", { exact: true }).fill("Speak like a captain.");
  await editor.getByLabel("Reminder depth").fill("77");
  await page.locator("#set-personas").screenshot({ path: testInfo.outputPath("persona-editor.png") });
  await editor.getByRole("button", { name: "Update Persona" }).click();
  await expect(editor).toHaveCount(0);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("chat-settings") ?? "{}").state.personas);
  expect(stored.find((persona: { name: string }) => persona.name === "Captain Mira")).toMatchObject({
    sampling: { topK: 2, temperature: 2 },
    note: "Speak like a captain.",
    noteDepth: 50,
  });
});

test("the memory list: add, edit, mark sensitive, search, outdated entries, export and re-import, two-click clear", async ({ velto, page }, testInfo) => {
  test.setTimeout(120_000);
  const dir = mkdtempSync(join(tmpdir(), "velto-memory-"));
  await velto.start({ onboardingDone: true });
  await page.addInitScript(profileScript());
  const body = await openAgentSection(page, velto.address, "Memory");
  await expect(body.getByText("No memories yet. The AI will learn about you over time.")).toBeVisible();
  await expect(body.getByText("Memory collection: ")).toContainText("Local");

  // Add: details are required, then the memory is listed.
  await body.getByRole("button", { name: "Add Memory" }).click();
  const form = body.locator("[data-kh-memory-add]");
  await form.getByLabel("What should I remember?").fill("Coffee");
  await form.getByLabel("Details").fill("   ");
  await form.getByRole("button", { name: "Save" }).click();
  await expect(form.getByText("Add some details.")).toBeVisible();
  await form.getByLabel("Details").fill("Drinks it black.");
  await expect(form.getByText("Add some details.")).toHaveCount(0);
  await form.getByRole("button", { name: "Save" }).click();
  await expect(form).toHaveCount(0);
  const coffee = body.locator("[data-kh-memory]").filter({ hasText: "Coffee" });
  await expect(coffee).toContainText("Source: manual");
  await expect(coffee).toContainText("Not reviewed");
  await expect(body.getByText("1 memory", { exact: true })).toBeVisible();

  // The same memory again is refused.
  await body.getByRole("button", { name: "Add Memory" }).click();
  await form.getByLabel("What should I remember?").fill("Coffee again");
  await form.getByLabel("Details").fill("Drinks it black.");
  await form.getByRole("button", { name: "Save" }).click();
  await expect(form.getByText("This memory is already saved.")).toBeVisible();
  await form.getByRole("button", { name: "Cancel" }).click();

  // Edit: a new title and a project.
  await coffee.hover();
  await coffee.getByRole("button", { name: "Edit entry" }).click();
  const edit = body.locator("[data-kh-memory-edit]");
  await edit.getByLabel("Title").fill("Morning coffee");
  await edit.getByLabel("Project ID").fill("  kitchen  ");
  await edit.getByRole("button", { name: "Save" }).click();
  const morning = body.locator("[data-kh-memory]").filter({ hasText: "Morning coffee" });
  await expect(morning).toContainText("Project: kitchen");

  // Sensitive, then reviewed.
  await morning.getByLabel("Sensitive: exclude from AI requests").check();
  await morning.getByRole("button", { name: "Confirm reviewed" }).click();
  await expect(morning).toContainText("Reviewed: ");
  await expect(morning.getByLabel("Sensitive: exclude from AI requests")).toBeChecked();

  // A file with a current and an outdated entry.
  const seed = join(dir, "seed.json");
  writeFileSync(
    seed,
    JSON.stringify({
      entries: [
        { id: "tea", type: "feedback", title: "Tea", content: "Prefers green tea in the afternoon.", tags: ["beverages"] },
        { id: "city", type: "user", title: "Old city", content: "Lived in Lyon.", stale: true },
      ],
    }),
  );
  await body.locator("[data-kh-memory-input]").setInputFiles(seed);
  await expect(body.getByText("Imported 2 memories.")).toBeVisible();
  await expect(body.getByText("Old city")).toHaveCount(0);
  const outdated = body.getByRole("switch", { name: "Toggle outdated memories" });
  await expect(body.getByText("Show outdated (1)")).toBeVisible();
  await outdated.click();
  const city = body.locator("[data-kh-memory]").filter({ hasText: "Old city" });
  await expect(city.getByText("outdated", { exact: true })).toBeVisible();
  await expect(city.getByRole("button", { name: "Confirm reviewed" })).toHaveCount(0);

  // Search by tag, then no matches.
  const search = body.getByLabel("Search memories");
  await search.fill("BEVERAGES");
  await expect(body.locator("[data-kh-memory]")).toHaveCount(1);
  await expect(body.locator("[data-kh-memory]")).toContainText("Tea");
  await search.fill("nothing like this");
  await expect(body.getByText("No matches.")).toBeVisible();
  await search.fill("");
  await page.locator("#set-memory").screenshot({ path: testInfo.outputPath("memory-section.png") });

  // ".json" out and back in: everything already present.
  const download = page.waitForEvent("download");
  await body.getByRole("button", { name: ".json", exact: true }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe("memory.json");
  const exported = join(dir, "memory.json");
  await file.saveAs(exported);
  await body.locator("[data-kh-memory-input]").setInputFiles(exported);
  await expect(body.getByText("Imported 0 new memories, 3 already present.")).toBeVisible();
  await expect(body.getByText("3 memories", { exact: true })).toBeVisible();

  // "Clear": one click arms it for three seconds only; two clicks clear.
  const clear = body.getByRole("button", { name: "Clear", exact: true });
  await clear.click();
  await expect(body.getByRole("button", { name: "Sure?" })).toBeVisible();
  await expect(body.getByRole("button", { name: "Clear", exact: true })).toBeVisible({ timeout: 6000 });
  await expect(body.getByText("3 memories", { exact: true })).toBeVisible();
  await body.getByRole("button", { name: "Clear", exact: true }).click();
  await body.getByRole("button", { name: "Sure?" }).click();
  await expect(body.getByText("0 memories", { exact: true })).toBeVisible();
  await expect(body.getByText("No memories yet. The AI will learn about you over time.")).toBeVisible();
});
