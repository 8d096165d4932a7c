// The start image of an agent render, read and handed to ComfyUI. The model
// (or a page it read) chooses the address, so only ComfyUI's own "/view"
// addresses are fetched by the page; any other web address goes through the
// backend's guarded fetch, which refuses local, private and metadata hosts.
// A bare name is a file of ComfyUI's output folder.
import { fetchExternalBytes, localFetch } from "../../bridge/backend";
import { isLoopbackHost } from "../../bridge/hosts";
import { getImageUrl, uploadImage } from "../../comfy";
import { thrownText } from "../../comfy/thrown_text";

export interface InputImage {
  /** The name ComfyUI stored the upload under. */
  name: string;
  /** 0 when the page cannot decode the image. */
  width: number;
  height: number;
}

const DEFAULT_NAME = "kh_input.png";

function pageBase(): string {
  return typeof location !== "undefined" && location.href ? location.href : "http://localhost/";
}

function sameServer(a: URL, b: URL): boolean {
  if (a.protocol !== b.protocol || a.port !== b.port) return false;
  if (a.hostname === b.hostname) return true;
  return isLoopbackHost(a.hostname) && isLoopbackHost(b.hostname);
}

/** The address is a "/view" address of the configured ComfyUI. */
export function isComfyViewAddress(address: string): boolean {
  try {
    const own = new URL(getImageUrl("x"), pageBase());
    const given = new URL(address);
    return sameServer(given, own) && given.pathname === own.pathname && !given.username && !given.password;
  } catch {
    return false;
  }
}

function viewFileName(address: string): string {
  try {
    const name = new URL(address).searchParams.get("filename");
    return name ? name : DEFAULT_NAME;
  } catch {
    return DEFAULT_NAME;
  }
}

/** ComfyUI's own address of the file a "/view" address names; nothing else of the given address is kept. */
function comfyViewAddress(address: string): string {
  const query = new URL(address).searchParams;
  return getImageUrl(query.get("filename") ?? "", query.get("subfolder") ?? "", query.get("type") || "output");
}

async function readComfyFile(input: string, address: string): Promise<{ bytes: Uint8Array; type: string }> {
  const response = await localFetch(address, { timeoutMs: 60_000 });
  if (!response.ok) throw new Error(`could not read input image "${input}" (HTTP ${response.status})`);
  return { bytes: new Uint8Array(await response.arrayBuffer()), type: response.headers.get("content-type") ?? "" };
}

async function readWebFile(input: string): Promise<{ bytes: Uint8Array; type: string }> {
  try {
    return { bytes: await fetchExternalBytes(input), type: "" };
  } catch (error) {
    throw new Error(`could not read input image "${input}": ${thrownText(error)}`);
  }
}

const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", gif: "image/gif" };

function typeFor(name: string, answered: string): string {
  const type = answered.split(";")[0].trim().toLowerCase();
  if (type.startsWith("image/")) return type;
  return IMAGE_TYPES[name.split(".").pop()?.toLowerCase() ?? ""] ?? "image/png";
}

async function imageSize(blob: Blob): Promise<{ width: number; height: number }> {
  if (typeof createImageBitmap !== "function") return { width: 0, height: 0 };
  try {
    const bitmap = await createImageBitmap(blob);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close?.();
    return size;
  } catch {
    return { width: 0, height: 0 };
  }
}

/** Reads the image an agent named, uploads it to ComfyUI and answers its stored name and size. */
export async function readInputImage(input: string): Promise<InputImage> {
  let file: { bytes: Uint8Array; type: string };
  let name: string;
  if (/^https?:\/\//i.test(input)) {
    name = viewFileName(input);
    file = isComfyViewAddress(input) ? await readComfyFile(input, comfyViewAddress(input)) : await readWebFile(input);
  } else {
    name = input.split(/[\\/]/).pop() || DEFAULT_NAME;
    file = await readComfyFile(input, getImageUrl(name, "", "output"));
  }
  if (file.bytes.byteLength === 0) throw new Error(`could not read input image "${input}", ComfyUI returned an empty file`);
  const type = typeFor(name, file.type);
  const blob = new File([file.bytes as BlobPart], name, { type });
  const size = await imageSize(blob);
  return { name: await uploadImage(blob), ...size };
}
