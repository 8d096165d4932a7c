// Dictation and read-aloud in the real browser host: Chromium's fake
// microphone plays a spoken WAV into the composer's recorder, the real
// `transcribe` runs the whisper server script on the faster-whisper stand-in,
// and a finished answer is spoken by the Piper stand-in or an external speech
// endpoint stand-in, and played.
import type { Browser, Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, freshProfile, invoke, openaiServerSetupScript, test, type VeltoHost } from "./fixtures";
import { profileScript } from "./settings_helpers";
import { startStandin } from "../src/testing/standin";
import { CHAT_MODEL, chatStandin, launchWithMicrophone, standinPackages } from "./voice_helpers";

const PLACEHOLDER = "Ask Velto AI anything";

function spokenWav(root: string): string {
  const wav = join(root, "spoken.wav");
  execFileSync("espeak-ng", ["-w", wav, "Please book a table for two."]);
  return wav;
}

function records(folder: string): Array<Record<string, unknown>> {
  const file = join(folder, "standin-record.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : [];
}

async function openChat(browser: Browser, velto: VeltoHost): Promise<Page> {
  const { context, page } = await freshProfile(browser);
  await context.addInitScript(profileScript());
  await page.goto(velto.address);
  await expect(page.getByPlaceholder(PLACEHOLDER)).toBeVisible({ timeout: 20_000 });
  return page;
}

test.describe("dictation", () => {
  test.describe.configure({ timeout: 120_000 });

  for (const take of [
    { name: "a spoken take lands after the typed text", plan: {}, value: /^Reservation: file samples=(\d+) rate=16000$/, notice: null },
    { name: "a silent take says so and keeps the text", plan: { text: "" }, value: /^Reservation:$/, notice: "No speech detected, try again" },
  ]) {
    test(take.name, async ({ velto }, info) => {
      const pythonPath = standinPackages(velto.root, {
        faster_whisper: { folder: "faster_whisper", plan: take.plan },
        av: { folder: "av" },
      });
      await velto.start({ onboardingDone: true, env: { PYTHONPATH: pythonPath } });
      const browser = await launchWithMicrophone(spokenWav(velto.root));
      try {
        const page = await openChat(browser, velto);
        const box = page.getByPlaceholder(PLACEHOLDER);
        await box.fill("Reservation:");
        await page.getByRole("button", { name: "Dictate" }).click();
        // At least a second of the fake microphone is in the take.
        await expect(page.getByText(/^Recording… 0:0[1-9]\./)).toBeVisible({ timeout: 30_000 });
        await page.getByTestId("composer").screenshot({ path: info.outputPath("composer-recording.png") });
        await page.getByRole("button", { name: "Stop and transcribe" }).click();
        if (take.notice) await expect(page.getByText(take.notice, { exact: true })).toBeVisible({ timeout: 60_000 });
        await expect(box).toHaveValue(take.value, { timeout: 60_000 });
        const samples = Number(take.value.exec(await box.inputValue())?.[1] ?? "16000");
        expect(samples).toBeGreaterThanOrEqual(16_000);
        // The clip went as 16 kHz WAV, the form the recogniser reads.
        const sent = records(join(velto.root, "python", "faster_whisper", "faster_whisper")).filter((call) => call.call === "transcribe");
        expect(sent).toHaveLength(1);
        expect(String(sent[0].audio)).toMatch(/\.wav$/);
        await expect(page.getByRole("button", { name: "Dictate" })).toBeEnabled();
      } finally {
        await browser.close();
      }
    });
  }

  for (const refusal of [
    {
      name: "missing speech recognition offers its install; a failed install says so",
      recogniser: false,
      allowMicrophone: true,
      text: "Speech recognition is not installed yet. Install it once, then click the microphone again.",
    },
    { name: "a refused microphone says how to allow it", recogniser: true, allowMicrophone: false, text: "Microphone access was refused. Allow it for Velto AI and try again." },
  ]) {
    test(`${refusal.name}, and the typed text stays`, async ({ velto }) => {
      const env: Record<string, string> = { PIP_NO_INDEX: "1" }; // an install fails at once
      if (refusal.recogniser) {
        env.PYTHONPATH = standinPackages(velto.root, { faster_whisper: { folder: "faster_whisper" }, av: { folder: "av" } });
      }
      await velto.start({ onboardingDone: true, env });
      const browser = await launchWithMicrophone(spokenWav(velto.root), refusal.allowMicrophone);
      try {
        const page = await openChat(browser, velto);
        const box = page.getByPlaceholder(PLACEHOLDER);
        await box.fill("Keep me");
        await page.getByRole("button", { name: "Dictate" }).click();
        const status = page.locator("[data-kh-dictation-status]");
        await expect(status.getByText(refusal.text, { exact: true })).toBeVisible({ timeout: 30_000 });
        if (!refusal.recogniser) {
          await status.getByRole("button", { name: "Install speech recognition" }).click();
          await expect(status.getByRole("alert").filter({ hasText: "Installing speech to text did not finish." })).toBeVisible({ timeout: 90_000 });
          await expect(status.getByRole("button", { name: "Install speech recognition" })).toBeEnabled();
        }
        await expect(page.getByRole("button", { name: "Dictate" })).toBeEnabled();
        await expect(box).toHaveValue("Keep me");
      } finally {
        await browser.close();
      }
    });
  }
});

for (const engine of ["piper", "external"] as const) {
  test(`a finished answer is read aloud by the ${engine} voice and played to its end`, async ({ velto, page }) => {
    test.setTimeout(120_000);
    const pythonPath = standinPackages(velto.root, { piper: { folder: "piper" } });
    const chat = await chatStandin(velto.root, "**Hello** from the `stand-in`.");
    const endpoint = engine === "external" ? await startStandin("speech_endpoint/server.py") : null;
    try {
      await velto.start({ onboardingDone: true, env: { PYTHONPATH: pythonPath } });
      const voice = { ttsEnabled: true, autoReadAloud: true, ttsMode: engine, externalTtsUrl: endpoint ? `${endpoint.url}/v1/audio/speech` : "", externalTtsVoice: " af_bella " };
      await page.addInitScript(openaiServerSetupScript(chat.baseUrl, { entryId: "standin", name: "Standin Server" }));
      await page.addInitScript(
        `try { if (!localStorage.getItem("velto-ai-voice")) localStorage.setItem("velto-ai-voice", ${JSON.stringify(JSON.stringify({ state: voice, version: 0 }))}); } catch (e) {}`,
      );
      await page.goto(velto.address);
      await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
      if (engine === "piper") expect(await invoke(page, "download_voice", { voice: "en_US-lessac-medium" })).toEqual({ ok: true, voice: "en_US-lessac-medium" });
      await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
      await page.getByRole("option", { name: new RegExp(CHAT_MODEL) }).first().click({ timeout: 20_000 });

      const box = page.getByPlaceholder(PLACEHOLDER);
      await box.fill("Say hello");
      await box.press("Enter");
      const stop = page.getByRole("button", { name: "Stop reading aloud" });
      await expect(stop).toBeVisible({ timeout: 60_000 });
      // The clip plays to its end, and nothing failed on the way.
      await expect(stop).toHaveCount(0, { timeout: 60_000 });
      await expect(page.getByTestId("composer-notices")).not.toContainText("Read-aloud");
      const spoken = records(join(velto.root, "python", "piper", "piper")).filter((call) => call.call === "speak");
      if (endpoint) {
        expect(spoken).toEqual([]);
        const asked = (await (await fetch(`${endpoint.url}/__requests`)).json()) as Array<{ path: string; body: unknown }>;
        expect(asked).toEqual([
          { path: "/v1/audio/speech", headers: expect.anything(), body: { input: "Hello from the stand-in.", model: "tts-1", response_format: "wav", voice: "af_bella" } },
        ]);
      } else {
        expect(spoken.map((call) => call.text)).toEqual(["Hello from the stand-in."]);
      }
    } finally {
      await endpoint?.stop();
      await chat.standin.stop();
    }
  });
}
