// Where a text that sends the user to the Model Manager points: the tab, the
// category and the model to find. Texts name the view in a few ways
// ("Download "ae.safetensors" from the Model Manager.", "Open Models, Get new
// and …", "Models → Get new (e.g. "FLUX.1 [schnell] FP8" …)", "under Models,
// Installed", "from the Models tab"); each rule below reads one of them. The
// category of a named model is settled by the view from its catalogue when
// the text does not say it.
import type { CategoryId } from "./categories";

export type ManagerTab = "installed" | "new";

export interface ManagerTarget {
  tab: ManagerTab;
  // The category the text names, or null; the view lands on the category
  // that holds `find` when it finds it, else on this one, else on Chat.
  category: CategoryId | null;
  // A model or file name to find, or "".
  find: string;
  // A file name that only settles the category, for texts about files the
  // list may not show ("ComfyUI still does not list …").
  hint?: string;
}

const NAMES_THE_VIEW = /model manager|models tab|models, get new|models → get new|models -> get new|models, installed|open models\b/i;

function quoted(text: string): string[] {
  return [...text.matchAll(/"([^"]+)"/g)].map((m) => m[1].trim()).filter(Boolean);
}

function categoryNamed(text: string): CategoryId | null {
  const t = text.toLowerCase();
  if (/\bunder image\b|image model|edits images|enhances images|image engine|image-part|lora/.test(t)) return "image";
  if (/\bunder video\b|video model|text-to-video|image-to-video|i2v|motion control|talking character|animate variant/.test(t)) return "video";
  if (/\bunder music\b|music/.test(t)) return "music";
  if (/\bvae\b|text encoder|clip-vision|clip vision|audio encoder|upscaler/.test(t)) return "components";
  if (/chat model|gguf|velto engine|text models|pull a model/.test(t)) return "chat";
  return null;
}

// The target of a text, or null when the text does not send the user to the Model Manager.
export function modelManagerTarget(text: string | null | undefined): ManagerTarget | null {
  if (typeof text !== "string" || !NAMES_THE_VIEW.test(text)) return null;
  const names = quoted(text);
  const named = categoryNamed(text);

  // "Download "<file>" [and "<file>"] from the Model Manager."
  const download = /download\s+("[^"]+"(?:\s*(?:,|and)\s*"[^"]+")*)\s+from the model manager/i.exec(text);
  if (download) return { tab: "new", category: named, find: quoted(download[1])[0] ?? "" };

  // "under Models, Installed": a model already on disk.
  if (/models, installed/i.test(text)) return { tab: "installed", category: named ?? "chat", find: "" };

  // "… ComfyUI still does not list a, b. Either … shows where the files landed."
  if (/shows where the files landed/i.test(text)) {
    const unlisted = /does not list (.+?)\. either/i.exec(text)?.[1].split(",")[0]?.trim() ?? "";
    return { tab: "installed", category: named, find: "", ...(unlisted ? { hint: unlisted } : {}) };
  }

  // "Models → Get new (e.g. "X" …)" and "Open Models, Get new".
  if (/get new/i.test(text)) return { tab: "new", category: named ?? (names.length ? null : "chat"), find: names[0] ?? "" };

  // "Install X in the Model Manager", "Get X in the Model Manager".
  const install = /(?:install|get)\s+(.+?)\s+(?:in|from) the model manager/i.exec(text);
  if (install && !/^(one|it|them|a model)$/i.test(install[1])) {
    const find = install[1].replace(/^the\s+/i, "").replace(/\s+first$/i, "");
    return { tab: "new", category: named, find };
  }

  // "… and no Z-Image model is installed. Get one in the Model Manager …"
  const family = /no (.+?) model is installed/i.exec(text);
  if (family) return { tab: "new", category: named, find: family[1] };

  // "The bigger Wan Animate variant is in the Model Manager."
  const variant = /the bigger (.+?) variant is in the model manager/i.exec(text);
  if (variant) return { tab: "new", category: "video", find: variant[1] };

  return { tab: "new", category: named ?? "chat", find: "" };
}
