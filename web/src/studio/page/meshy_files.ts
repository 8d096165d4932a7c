// The files of a finished Meshy task: its model_urls plus every file address
// found elsewhere in the task.
const FILE_ENDINGS = /\.(glb|fbx|obj|stl|usdz|3mf|blend|png|webp|jpg|jpeg|mp4|webm|exr|ply|zip)$/i;
const SKIPPED_KEYS = /thumbnail|texture|image_url/i;
const MAX_DEPTH = 5;

function fileAddress(value: unknown): string | null {
  if (typeof value !== "string" || !/^https?:\/\//i.test(value)) return null;
  try {
    return FILE_ENDINGS.test(new URL(value).pathname) ? value : null;
  } catch {
    return null;
  }
}

function fileName(key: string): string {
  return key.replace(/_url$/i, "");
}

export function meshyFiles(task: Record<string, unknown>): Record<string, string> {
  const files: Record<string, string> = {};
  const add = (name: string, url: string) => {
    if (!name || Object.values(files).includes(url)) return;
    let unique = name;
    for (let n = 2; unique in files; n += 1) unique = `${name}_${n}`;
    files[unique] = url;
  };
  const models = task.model_urls;
  if (models && typeof models === "object") {
    for (const [format, url] of Object.entries(models as Record<string, unknown>)) {
      const address = typeof url === "string" && /^https?:\/\//i.test(url) ? url : null;
      if (address) add(format, address);
    }
  }
  const walk = (value: unknown, key: string, depth: number) => {
    if (depth > MAX_DEPTH || key === "preceding_tasks" || key === "model_urls" || SKIPPED_KEYS.test(key)) return;
    if (Array.isArray(value)) {
      const items = value.filter((item) => fileAddress(item) !== null || (item && typeof item === "object"));
      value.forEach((item, index) => {
        const name = items.length > 1 ? `${fileName(key)}_${index + 1}` : fileName(key);
        if (item && typeof item === "object") walk(item, key, depth + 1);
        else {
          const url = fileAddress(item);
          if (url) add(name, url);
        }
      });
      return;
    }
    if (value && typeof value === "object") {
      for (const [child, inner] of Object.entries(value as Record<string, unknown>)) walk(inner, child, depth + 1);
      return;
    }
    const url = fileAddress(value);
    if (url) add(fileName(key), url);
  };
  for (const [key, value] of Object.entries(task)) walk(value, key, 1);
  return files;
}
