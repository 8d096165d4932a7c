// Prints what an independent GGUF parser (@huggingface/gguf, from the web
// project's node_modules) reads from each file given, one JSON line a file:
// {"file", "version", "metadata": {key: {"type", "value" | "count"}},
//  "tensors": [{"name", "shape", "dtype", "offset"}]} or {"file", "error"}.
// Arrays are reported by element type and count; 64-bit numbers as decimal
// text, so nothing is rounded.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webPackage = path.join(here, "..", "..", "web", "package.json");
const { gguf } = createRequire(webPackage)("@huggingface/gguf");

function plain(value) {
  if (typeof value === "bigint") return value.toString();
  return value;
}

for (const file of process.argv.slice(2)) {
  try {
    const { metadata, typedMetadata, tensorInfos } = await gguf(file, {
      allowLocalFile: true,
      typedMetadata: true,
    });
    const out = {};
    for (const [key, entry] of Object.entries(typedMetadata)) {
      if (key === "version" || key === "tensor_count" || key === "kv_count") continue;
      out[key] = Array.isArray(entry.value)
        ? { type: entry.type, subType: entry.subType, count: entry.value.length }
        : { type: entry.type, value: plain(entry.value) };
    }
    const tensors = tensorInfos.map((t) => ({
      name: t.name,
      shape: t.shape.map(plain),
      dtype: t.dtype,
      offset: plain(t.offset),
    }));
    console.log(JSON.stringify({ file, version: metadata.version, metadata: out, tensors }));
  } catch (error) {
    console.log(JSON.stringify({ file, error: String(error?.message ?? error) }));
  }
}
