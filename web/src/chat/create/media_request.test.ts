import { describe, expect, it } from "vitest";
import { classifyMediaRequest } from "./media_request";

describe("media-request classifier", () => {
  it.each([
    ["Can you make me a picture of a red fox?", "image"],
    ["please create 3 logos for my bakery", "image"],
    ["Draw me a house by the sea.", "image"],
    ["Draw me a conclusion from these numbers.", null],
    ["Generate a short video of waves", "video"],
    ["Compose a song about summer", "music"],
    ["I want you to make a voice-over for my intro", "speech"],
    ["Read this aloud, please.", "voice"],
    ["Can you find a video about knitting?", null],
    ["Explain how this photo was taken.", null],
    ["Write a python function that saves a png file", null],
    ["What is the capital of France?", null],
    ["Kannst du mir ein Bild von einem Hund machen?", "image"],
    ["Erstelle bitte ein Lied über den Frühling", "music"],
    ["Zeichne mir eine Katze", "image"],
    ["Mach ein kurzes Video vom Strand", "video"],
    ["Lies mir das bitte vor", "voice"],
    ["Kannst du mir ein gutes Video zum Thema Kochen empfehlen?", null],
    ["“Make a picture” she said.", "image"],
  ])("%j → %j", (text, kind) => {
    expect(classifyMediaRequest(text)).toBe(kind);
  });

  it("reads only the first and last sentence of a long text", () => {
    const middle = Array.from({ length: 10 }, () => "This sentence is filler about the weather today.").join(" ");
    expect(classifyMediaRequest(`Hello there. ${middle} Please make a picture of it. ${middle} Thanks.`)).toBeNull();
    expect(classifyMediaRequest(`Hello there. ${middle} Please make a picture of it.`)).toBe("image");
  });
});
