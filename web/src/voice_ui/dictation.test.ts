import { describe, expect, it } from "vitest";
import { DICTATION_TEXTS, dictationOutcome, recordingText, withDictatedText } from "./dictation";
import { downmix, encodeWav } from "./wav";

describe("a dictation take's outcome", () => {
  it.each([
    ["a transcript", { transcript: " hello there ", language: "en" }, undefined, { kind: "text", text: "hello there" }],
    ["an empty transcript", { transcript: "  ", language: "en" }, undefined, { kind: "empty" }],
    ["a server error with an empty transcript", { error: "Could not decode", transcript: "" }, undefined, { kind: "failed", message: DICTATION_TEXTS.failed }],
    [
      "faster-whisper not installed",
      undefined,
      "Speech-to-text needs faster-whisper, which is not installed. Install it from Settings → Voice, then try again.",
      { kind: "not-installed" },
    ],
    [
      "no Python at all keeps the backend's words",
      undefined,
      "Whisper unavailable: no Python runtime detected. Install Python in the setup step, then retry.",
      { kind: "failed", message: "Whisper unavailable: no Python runtime detected. Install Python in the setup step, then retry." },
    ],
    ["a time-out", undefined, "Whisper transcription timed out", { kind: "failed", message: DICTATION_TEXTS.failed }],
  ])("%s", (_name, reply, failure, outcome) => expect(dictationOutcome(reply, failure)).toEqual(outcome));

  it.each([
    ["", "hello", "hello"],
    ["Dear team,", "thanks", "Dear team, thanks"],
    ["Line one\n", "two", "Line one\ntwo"],
  ])("adds %j + %j", (current, dictated, result) => expect(withDictatedText(current, dictated)).toBe(result));

  it.each([
    [0, "Recording… 0:00. Click the microphone again to stop."],
    [7_900, "Recording… 0:07. Click the microphone again to stop."],
    [125_000, "Recording… 2:05. Click the microphone again to stop."],
  ])("after %i ms the clock says %j", (elapsed, text) => expect(recordingText(elapsed)).toBe(text));
});

describe("the WAV of a take", () => {
  it("has a 16-bit mono PCM header and clips samples beyond full scale", () => {
    const bytes = encodeWav(new Float32Array([0, 1, -1, 2, -2, 0.5]), 16_000);
    const view = new DataView(bytes.buffer);
    expect(String.fromCharCode(...bytes.subarray(0, 4))).toBe("RIFF");
    expect(String.fromCharCode(...bytes.subarray(8, 16))).toBe("WAVEfmt ");
    expect([view.getUint16(20, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint16(34, true)]).toEqual([1, 1, 16_000, 16]);
    expect(view.getUint32(40, true)).toBe(12);
    expect(bytes.length).toBe(56);
    const samples = Array.from({ length: 6 }, (_, i) => view.getInt16(44 + i * 2, true));
    expect(samples).toEqual([0, 32767, -32768, 32767, -32768, 16383]);
  });

  it("averages the channels into one, as long as the shortest", () => {
    expect(Array.from(downmix([new Float32Array([1, 0.5, 1]), new Float32Array([0, 0.5])]))).toEqual([0.5, 0.5]);
  });
});
