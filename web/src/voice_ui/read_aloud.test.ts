import { afterEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { READ_ALOUD_TEXTS, readAloudFailureText, speakableText, synthesizeSpeech } from "./read_aloud";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
});

describe("read-aloud", () => {
  it("speaks the answer without reasoning, code and markdown marks", () => {
    const answer = "<think>plan it</think># Result\n\nUse **bold** and `npm i`, see [the docs](https://x.y).\n\n```js\nconsole.log(1)\n```\n- one\n- two";
    expect(speakableText(answer)).toBe("Result Use bold and npm i, see the docs. one two");
  });

  it.each([
    ["piper", { ttsMode: "piper", piperVoice: "en_US-amy-medium", externalTtsUrl: "", externalTtsVoice: "" }, { cmd: "synthesize", args: { text: "Hi", voice: "en_US-amy-medium" } }],
    [
      "external",
      { ttsMode: "external", piperVoice: "en_US-amy-medium", externalTtsUrl: " http://127.0.0.1:8880/v1/audio/speech ", externalTtsVoice: "" },
      { cmd: "synthesize_external", args: { text: "Hi", url: "http://127.0.0.1:8880/v1/audio/speech" } },
    ],
  ])("the %s engine is asked and its audio comes back as a clip", async (_name, settings, call) => {
    shell = installFakeShell({ synthesize: () => ({ audio_base64: "UklGRg==", mime: "audio/wav" }), synthesize_external: () => ({ audio_base64: "SUQz", mime: "audio/mpeg" }) });
    const clip = await synthesizeSpeech("Hi", settings);
    expect(shell.calls).toEqual([call]);
    expect(clip.size).toBe(call.cmd === "synthesize" ? 4 : 3);
  });

  it("an external engine without an address asks for one and calls nothing", async () => {
    shell = installFakeShell({});
    await expect(synthesizeSpeech("Hi", { ttsMode: "external", piperVoice: "", externalTtsUrl: "  ", externalTtsVoice: "" })).rejects.toThrow(
      READ_ALOUD_TEXTS.noExternalAddress,
    );
    expect(shell.calls).toEqual([]);
  });

  it.each([
    [
      "a voice that is not downloaded",
      "no_voice: the 'en_US-amy-medium' voice isn't downloaded — pick/install it in Settings → Voice & Remote.",
      "piper",
      "Read-aloud failed: the 'en_US-amy-medium' voice isn't downloaded — pick/install it in Settings → Voice & Remote.",
    ],
    ["Piper missing", "piper synthesis failed: /usr/bin/python3: No module named piper\n", "piper", READ_ALOUD_TEXTS.piperMissing],
    ["an external endpoint refusing", "external TTS HTTP 404: not here", "external", "Read-aloud failed: external TTS HTTP 404: not here."],
  ])("%s", (_name, error, mode, text) => expect(readAloudFailureText(error, mode)).toBe(text));
});
