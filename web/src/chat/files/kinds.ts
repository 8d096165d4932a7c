// What a chat file's name says about it: its kind (the extension), whether it
// is written as plain text, its media type and how its card shows it.

/** The lower-cased letters and digits after the last point; "" when there are none. */
export function fileKind(name: string): string {
  const match = /\.([A-Za-z0-9]+)$/.exec(name.trim());
  return match ? match[1].toLowerCase() : "";
}

export const TEXT_FILE_KINDS: ReadonlySet<string> = new Set([
  "csv", "tsv", "txt", "md", "json", "html", "htm", "css", "js", "xml", "svg", "ics", "vcf", "yaml", "yml", "py",
  "scad", "ino", "sql", "ini", "log", "ts", "java", "c", "cpp", "go", "rs", "sh", "bat", "php", "rb",
]);

export const TEXT_MIME_TYPES: Readonly<Record<string, string>> = {
  html: "text/html",
  htm: "text/html",
  svg: "image/svg+xml",
  json: "application/json",
  xml: "application/xml",
  csv: "text/csv",
  ics: "text/calendar",
  vcf: "text/vcard",
  yaml: "text/yaml",
  yml: "text/yaml",
};

export const PLAIN_TEXT_TYPE = "text/plain";
export const OCTET_STREAM_TYPE = "application/octet-stream";

/** Media types of the kinds built as bytes, for decoded bodies and built files. */
export const BINARY_MIME_TYPES: Readonly<Record<string, string>> = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  zip: "application/zip",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  mid: "audio/midi",
  mp4: "video/mp4",
};

/** A text kind's type, or a decoded body's type (octet stream when unknown). */
export function textMimeType(kind: string): string {
  return TEXT_MIME_TYPES[kind] ?? PLAIN_TEXT_TYPE;
}

export function bytesMimeType(kind: string): string {
  return TEXT_MIME_TYPES[kind] ?? BINARY_MIME_TYPES[kind] ?? OCTET_STREAM_TYPE;
}

const IMAGE = { label: "Image", icon: "🖼️" };
const AUDIO = { label: "Audio", icon: "🎵" };

const KIND_CARDS: Readonly<Record<string, { label?: string; icon: string }>> = {
  pdf: { label: "PDF document", icon: "📕" },
  xlsx: { label: "Excel workbook", icon: "📗" },
  csv: { label: "CSV spreadsheet", icon: "📗" },
  docx: { label: "Word document", icon: "📘" },
  zip: { label: "Zip (a whole website or project)", icon: "🗜️" },
  html: { label: "Web page", icon: "🌐" },
  htm: { icon: "🌐" },
  svg: { label: "Vector image", icon: "🖼️" },
  scad: { label: "OpenSCAD 3D part", icon: "🧊" },
  ino: { label: "Arduino sketch", icon: "🔌" },
  pptx: { label: "PowerPoint deck", icon: "📙" },
  png: IMAGE,
  jpg: IMAGE,
  jpeg: IMAGE,
  webp: IMAGE,
  mp3: AUDIO,
  wav: AUDIO,
  mid: { label: "MIDI music", icon: "🎵" },
  mp4: { label: "Video", icon: "🎬" },
  gif: { label: "Animated GIF", icon: "🎬" },
};

export function fileKindLabel(kind: string): string {
  const label = KIND_CARDS[kind]?.label;
  if (label) return label;
  return kind ? `${kind.toUpperCase()} file` : "Text file";
}

export function fileKindIcon(kind: string): string {
  return KIND_CARDS[kind]?.icon ?? "📄";
}
