// The chat file builders in a real browser, where canvas, Web Audio and
// WebCodecs exist: the test builds files through window.__chatFiles and reads
// the bytes back with Debian's tools. Never shipped.
import { buildChatFile } from "../../src/chat/files/build_chat_file";

declare global {
  interface Window {
    __chatFiles?: {
      build(name: string, text: string): Promise<{ ok: true; type: string; base64: string; progress: string[] } | { ok: false; error: string; progress: string[] }>;
      webCodecs(): Promise<{ h264: boolean; aac: boolean }>;
    };
  }
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let index = 0; index < bytes.length; index += 0x8000) binary += String.fromCharCode(...bytes.subarray(index, index + 0x8000));
  return btoa(binary);
}

window.__chatFiles = {
  async build(name, text) {
    const progress: string[] = [];
    try {
      const file = await buildChatFile(name, text, (line) => progress.push(line));
      return { ok: true, type: file.type, base64: base64Of(new Uint8Array(await file.arrayBuffer())), progress };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : String(error), progress };
    }
  },
  async webCodecs() {
    const h264 =
      typeof VideoEncoder !== "undefined" &&
      (await VideoEncoder.isConfigSupported({ codec: "avc1.42001f", width: 320, height: 180 }).then((s) => !!s.supported, () => false));
    const aac =
      typeof AudioEncoder !== "undefined" &&
      (await AudioEncoder.isConfigSupported({ codec: "mp4a.40.2", sampleRate: 44100, numberOfChannels: 1, bitrate: 96000 }).then((s) => !!s.supported, () => false));
    return { h264, aac };
  },
};

export function ChatFilesScene() {
  return <p id="chat-files-ready">chat files</p>;
}
