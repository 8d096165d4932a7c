// One entry point from a (file name, text) pair to a real file. Text kinds
// are written as they stand; the other kinds go to their builders, which are
// loaded only when a file of their kind is first made.
import { decodeBase64Body, hasBase64Prefix } from "./base64_body";
import type { FileProgress } from "./file_progress";
import { TEXT_FILE_KINDS, bytesMimeType, fileKind, textMimeType } from "./kinds";

const MEDIA_KINDS = new Set(["pptx", "png", "jpg", "jpeg", "webp", "mp3", "wav", "mid", "mp4", "gif"]);

function asFile(name: string, parts: BlobPart[], type: string): File {
  return new File(parts, name, { type });
}

async function buildClip(name: string, kind: "mp4" | "gif", text: string, onProgress?: FileProgress): Promise<File> {
  const [{ buildVideo }, { lastChatImageSrc }] = await Promise.all([import("./video_builder"), import("./last_chat_image")]);
  const imageSource = await lastChatImageSrc();
  try {
    return asFile(name, [await buildVideo(kind, text, onProgress, imageSource)], bytesMimeType(kind));
  } finally {
    if (imageSource) URL.revokeObjectURL(imageSource);
  }
}

export async function buildChatFile(name: string, text: string, onProgress?: FileProgress): Promise<File> {
  const kind = fileKind(name);
  if (!TEXT_FILE_KINDS.has(kind) && !MEDIA_KINDS.has(kind) && hasBase64Prefix(text)) {
    return asFile(name, [decodeBase64Body(text) as BlobPart], bytesMimeType(kind));
  }
  switch (kind) {
    case "wav":
    case "mid":
    case "mp3": {
      const { buildAudio } = await import("./audio_builder");
      return asFile(name, [await buildAudio(kind, text)], bytesMimeType(kind));
    }
    case "zip": {
      const { buildZip } = await import("./zip_builder");
      return asFile(name, [await buildZip(text)], bytesMimeType(kind));
    }
    case "png":
    case "jpg":
    case "jpeg":
    case "webp": {
      const { buildImageFile } = await import("./image_builder");
      const built = await buildImageFile(kind, text);
      return asFile(name, [built], built.type || bytesMimeType(kind));
    }
    case "xlsx":
    case "xls": {
      const { buildWorkbook } = await import("./workbook_builder");
      return asFile(name, [await buildWorkbook(text)], bytesMimeType("xlsx"));
    }
    case "pptx": {
      const { buildPptx } = await import("./pptx_builder");
      return asFile(name, [await buildPptx(text)], bytesMimeType(kind));
    }
    case "mp4":
    case "gif":
      return buildClip(name, kind, text, onProgress);
    case "pdf": {
      const { buildPdf } = await import("./pdf_builder");
      return asFile(name, [(await buildPdf(text)) as BlobPart], bytesMimeType(kind));
    }
    case "docx":
    case "doc": {
      const { buildDocx } = await import("./docx_builder");
      return asFile(name, [await buildDocx(text)], bytesMimeType("docx"));
    }
  }
  const body = kind === "csv" ? "\uFEFF" + text : text;
  return asFile(name, [body], `${textMimeType(kind)};charset=utf-8`);
}
