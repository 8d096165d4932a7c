// Helpers of the voice specs: copies of the Python stand-in packages (their
// plans and records live beside them, so each test gets its own), a chat
// stand-in with one scripted answer, and Chromium with a fake microphone.
import { chromium, type Browser } from "@playwright/test";
import { cpSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { STANDINS_DIR, startStandin, type Standin } from "../src/testing/standin";
import { CHROMIUM_ARGS } from "./fixtures";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

/**
 * Copies tests/standins/<package folder> for each name (e.g. "faster_whisper")
 * under `root`, with its "standin.json" plan; answers the PYTHONPATH that
 * finds them.
 */
export function standinPackages(root: string, packages: Record<string, { folder: string; plan?: unknown }>): string {
  const paths: string[] = [];
  for (const [name, { folder, plan }] of Object.entries(packages)) {
    const base = join(root, "python", folder);
    mkdirSync(base, { recursive: true });
    cpSync(join(STANDINS_DIR, folder, name), join(base, name), { recursive: true });
    if (plan !== undefined) writeFileSync(join(base, name, "standin.json"), JSON.stringify(plan));
    paths.push(base);
  }
  return paths.join(":");
}

/** Chromium whose microphone plays `wav` (in a loop); `allowMicrophone` false leaves the permission prompt unanswered, which refuses. */
export function launchWithMicrophone(wav: string, allowMicrophone = true): Promise<Browser> {
  const media = ["--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`];
  if (allowMicrophone) media.push("--use-fake-ui-for-media-stream");
  return chromium.launch({ executablePath: CHROMIUM, args: [...CHROMIUM_ARGS, ...media], headless: true });
}

export const CHAT_MODEL = "standin-chat";

function sse(delta: Record<string, unknown>, finish: string | null = null): string {
  return `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: CHAT_MODEL, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
}

/** The OpenAI-compatible stand-in answering every chat with `answer`; its base URL ends in /v1. */
export async function chatStandin(root: string, answer: string): Promise<{ standin: Standin; baseUrl: string }> {
  const script = {
    reply: {
      "/v1/models": { steps: [{ json: { object: "list", data: [{ id: CHAT_MODEL, object: "model" }] } }] },
      "/v1/chat/completions": {
        steps: [
          {
            type: "text/event-stream",
            pieces: [sse({ role: "assistant", content: "" }), sse({ content: answer }), `${sse({}, "stop")}data: [DONE]\n\n`],
            then: "end",
            gap_ms: 0,
          },
        ],
      },
    },
  };
  const file = join(root, "chat-script.json");
  writeFileSync(file, JSON.stringify(script));
  const standin = await startStandin("openai/server.py", { env: { CHAT_STANDIN_SCRIPT: file } });
  return { standin, baseUrl: `${standin.url}/s/reply/v1` };
}
