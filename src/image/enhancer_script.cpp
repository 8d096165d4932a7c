#include "image/enhancer_script.h"

namespace velto::image {

extern const std::string_view ENHANCER_SCRIPT = R"PY(# kh prompt enhancer
import json
import math
import sys

request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
arguments = sys.argv[1:]
model_path = arguments[arguments.index("--model") + 1]
out_path = arguments[arguments.index("--out") + 1]

import mlx.core as mx
from mlx_vlm import load, generate, apply_chat_template
from mlx_vlm.utils import load_image

mx.random.seed(request["seed"])
model, processor = load(model_path)

max_pixels = request["max_pixels"]
images = []
for path in request["images"]:
    image = load_image(path)
    width, height = image.size
    if width * height > max_pixels:
        ratio = math.sqrt(max_pixels / (width * height))
        image = image.resize((max(1, int(width * ratio)), max(1, int(height * ratio))))
    images.append(image)

messages = [
    {"role": "system", "content": request["system"]},
    {"role": "user", "content": request["prompt"]},
]
prompt = apply_chat_template(processor, model.config, messages, num_images=len(images), enable_thinking=True)

sampling = request["sampling"]
result = generate(
    model,
    processor,
    prompt,
    image=images if images else None,
    max_tokens=request["max_tokens"],
    enable_thinking=True,
    temperature=sampling["temperature"],
    top_p=sampling["top_p"],
    top_k=sampling["top_k"],
    min_p=sampling["min_p"],
    repetition_penalty=sampling["repetition_penalty"],
    presence_penalty=sampling["presence_penalty"],
    presence_context_size=request["max_tokens"],
)

text = result if isinstance(result, str) else result.text
answer = {
    "text": text,
    "tokens": getattr(result, "generation_tokens", None),
    "finish": getattr(result, "finish_reason", None),
}
with open(out_path, "w", encoding="utf-8") as handle:
    json.dump(answer, handle, ensure_ascii=False)
)PY";

}  // namespace velto::image
