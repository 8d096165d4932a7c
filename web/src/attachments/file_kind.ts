// What kind of file a byte prefix is: a signature table checked in order,
// then a text test, then the extension.
export interface FileKind {
  label: string;
  isText: boolean;
}

const ascii = (text: string) => Array.from(text, (ch) => ch.charCodeAt(0));

interface Signature {
  offset: number;
  bytes: number[];
  label: string | ((ext: string) => string);
  weak?: boolean;
}

const ZIP_KINDS: Record<string, string> = {
  docx: "Word document (.docx)",
  xlsx: "Excel workbook (.xlsx)",
  pptx: "PowerPoint presentation (.pptx)",
  odt: "OpenDocument text",
  epub: "EPUB book",
  jar: "Java archive (.jar)",
  apk: "Android package (.apk)",
};

const GBA_LOGO = [0x24, 0xff, 0xae, 0x51, 0x69, 0x9a, 0xa2, 0x21];

const SIGNATURES: Signature[] = [
  { offset: 0, bytes: [...ascii("NES"), 0x1a], label: "NES ROM (iNES)" },
  { offset: 4, bytes: GBA_LOGO, label: "Game Boy Advance ROM" },
  { offset: 192, bytes: GBA_LOGO, label: "Nintendo DS ROM" },
  { offset: 260, bytes: [0xce, 0xed, 0x66, 0x66, 0xcc, 0x0d, 0x00, 0x0b], label: "Game Boy ROM" },
  { offset: 0, bytes: [0x80, 0x37, 0x12, 0x40], label: "Nintendo 64 ROM (big endian, .z64)" },
  { offset: 0, bytes: [0x37, 0x80, 0x40, 0x12], label: "Nintendo 64 ROM (byte swapped, .v64)" },
  { offset: 0, bytes: [0x40, 0x12, 0x37, 0x80], label: "Nintendo 64 ROM (little endian, .n64)" },
  { offset: 256, bytes: ascii("SEGA"), label: "Sega Mega Drive / Genesis ROM" },
  { offset: 32769, bytes: ascii("CD001"), label: "ISO 9660 disc image" },
  { offset: 0, bytes: [0x7f, ...ascii("ELF")], label: "ELF executable" },
  { offset: 0, bytes: ascii("MZ"), label: "Windows executable (PE)", weak: true },
  { offset: 0, bytes: [0xcf, 0xfa, 0xed, 0xfe], label: "Mach-O executable (64 bit)" },
  { offset: 0, bytes: [0xce, 0xfa, 0xed, 0xfe], label: "Mach-O executable (32 bit)" },
  { offset: 0, bytes: [0x00, ...ascii("asm")], label: "WebAssembly module" },
  { offset: 0, bytes: [...ascii("dex"), 0x0a], label: "Android DEX bytecode" },
  { offset: 0, bytes: [0x1b, ...ascii("Lua")], label: "Lua bytecode" },
  { offset: 0, bytes: [...ascii("PK"), 0x03, 0x04], label: (ext) => ZIP_KINDS[ext] ?? "ZIP archive" },
  { offset: 0, bytes: [0x1f, 0x8b], label: "gzip archive" },
  { offset: 0, bytes: [...ascii("7z"), 0xbc, 0xaf, 0x27, 0x1c], label: "7-Zip archive" },
  { offset: 0, bytes: [...ascii("Rar!"), 0x1a, 0x07], label: "RAR archive" },
  { offset: 0, bytes: [0xfd, ...ascii("7zXZ"), 0x00], label: "XZ archive" },
  { offset: 0, bytes: ascii("BZh"), label: "bzip2 archive", weak: true },
  { offset: 0, bytes: [0x28, 0xb5, 0x2f, 0xfd], label: "Zstandard archive" },
  { offset: 257, bytes: ascii("ustar"), label: "tar archive" },
  { offset: 0, bytes: ascii("%PDF"), label: "PDF document" },
  { offset: 0, bytes: [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1], label: "Microsoft Office document (legacy)" },
  { offset: 0, bytes: ascii("SQLite format 3"), label: "SQLite database" },
  { offset: 0, bytes: ascii("GGUF"), label: "GGUF model file" },
  { offset: 0, bytes: [0x89, ...ascii("PNG")], label: "PNG image" },
  { offset: 0, bytes: [0xff, 0xd8, 0xff], label: "JPEG image" },
  { offset: 0, bytes: ascii("GIF8"), label: "GIF image" },
  { offset: 0, bytes: ascii("BM"), label: "BMP image", weak: true },
  { offset: 0, bytes: ascii("ID3"), label: "MP3 audio", weak: true },
  { offset: 0, bytes: ascii("OggS"), label: "Ogg media" },
  { offset: 0, bytes: ascii("fLaC"), label: "FLAC audio" },
  { offset: 4, bytes: ascii("ftyp"), label: "MP4 / QuickTime media" },
  { offset: 0, bytes: [0x1a, 0x45, 0xdf, 0xa3], label: "Matroska / WebM media" },
  { offset: 0, bytes: ascii("wOFF"), label: "WOFF font" },
  { offset: 0, bytes: ascii("wOF2"), label: "WOFF2 font" },
  { offset: 0, bytes: ascii("OTTO"), label: "OpenType font", weak: true },
  { offset: 0, bytes: [0x00, 0x01, 0x00, 0x00, 0x00], label: "TrueType font" },
];

const BY_EXTENSION: Record<string, string> = {
  sfc: "SNES ROM",
  smc: "SNES ROM",
  gb: "Game Boy ROM",
  gbc: "Game Boy Color ROM",
  gba: "Game Boy Advance ROM",
  nds: "Nintendo DS ROM",
  nes: "NES ROM",
  z64: "Nintendo 64 ROM",
  n64: "Nintendo 64 ROM",
  v64: "Nintendo 64 ROM",
  md: "Sega Mega Drive / Genesis ROM",
  gen: "Sega Mega Drive / Genesis ROM",
  sms: "Sega Master System ROM",
  gg: "Sega Game Gear ROM",
  pce: "PC Engine ROM",
  a26: "Atari 2600 ROM",
  rom: "ROM image",
  iso: "Disc image",
  img: "Disk image",
  safetensors: "Safetensors model file",
  dll: "Windows library",
  so: "Shared library",
  dylib: "macOS library",
  class: "Java class file",
  pyc: "Python bytecode",
  dat: "Data file",
  sav: "Save file",
};

export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}

function matches(bytes: Uint8Array, offset: number, expected: number[]): boolean {
  if (bytes.length < offset + expected.length) return false;
  for (let i = 0; i < expected.length; i++) if (bytes[offset + i] !== expected[i]) return false;
  return true;
}

// Text: no control byte other than tab, line feed, form feed, carriage return
// and escape, and valid UTF-8 (a sequence cut off at the end is allowed).
export function looksLikeText(bytes: Uint8Array): boolean {
  let i = 0;
  while (i < bytes.length) {
    const b = bytes[i];
    if (b < 0x80) {
      if (b < 32 && b !== 9 && b !== 10 && b !== 12 && b !== 13 && b !== 27) return false;
      i++;
      continue;
    }
    let need: number;
    let min: number;
    if (b >= 0xc2 && b <= 0xdf) [need, min] = [1, 0x80];
    else if (b >= 0xe0 && b <= 0xef) [need, min] = [2, 0x800];
    else if (b >= 0xf0 && b <= 0xf4) [need, min] = [3, 0x10000];
    else return false;
    let code = b & (0xff >> (need + 2));
    for (let k = 1; k <= need; k++) {
      if (i + k >= bytes.length) return true;
      const c = bytes[i + k];
      if ((c & 0xc0) !== 0x80) return false;
      code = (code << 6) | (c & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += need + 1;
  }
  return true;
}

export function kindOfBytes(input: Uint8Array, name: string): FileKind {
  const bytes = input.subarray(0, 65_536);
  const ext = extensionOf(name);
  if (matches(bytes, 0, ascii("RIFF")) && bytes.length >= 12) {
    const form = String.fromCharCode(...bytes.subarray(8, 12));
    const label =
      form === "WAVE" ? "WAV audio" : form === "AVI " ? "AVI video" : form === "WEBP" ? "WebP image" : "RIFF container";
    return { label, isText: false };
  }
  if (matches(bytes, 0, [0xca, 0xfe, 0xba, 0xbe]) && bytes.length >= 8) {
    const version = new DataView(bytes.buffer, bytes.byteOffset + 4, 4).getUint32(0);
    return { label: version >= 45 ? "Java class file" : "Mach-O universal binary", isText: false };
  }
  const isText = looksLikeText(bytes);
  for (const signature of SIGNATURES) {
    if (signature.weak && isText) continue;
    if (!matches(bytes, signature.offset, signature.bytes)) continue;
    const label = typeof signature.label === "function" ? signature.label(ext) : signature.label;
    return { label, isText: false };
  }
  if (isText) return { label: ext ? `Text file (.${ext})` : "Text file", isText: true };
  return { label: BY_EXTENSION[ext] ?? (ext ? `Binary file (.${ext})` : "Binary file"), isText: false };
}
