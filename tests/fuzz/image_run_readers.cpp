// Feeds arbitrary bytes through the readers of the Mac image run: the
// generation arguments (parsed as JSON the way the hosts parse a call), the
// engine's output lines with its progress bar, and the PNG header reader.
// Each must answer for every input and never crash; the step a bar sets never
// exceeds the expected total.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_duplicates.h"
#include "image/image_run_output.h"
#include "image/mflux_run_args.h"
#include "image/mlx_generate_args.h"

using namespace velto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto parsed = core::parse_json_noting_duplicates(bytes);
  if (!parsed.value.is_discarded()) {
    const auto args = image::read_generate_args(parsed.value);
    if (!args && args.error().empty()) std::abort();
  }

  image::EngineLineSplitter splitter;
  image::EngineLineTail tail;
  auto keep = [&](std::string_view raw) {
    if (raw.size() > image::kEngineLineBytes) std::abort();
    if (auto line = tail.add(raw)) {
      for (uint32_t total : {0u, 1u, 4u, 9u, 4294967295u}) {
        if (auto step = image::progress_step(*line, total); step && (*step > total || total == 0)) std::abort();
      }
      (void)image::unapplied_lora_name(*line);
    }
  };
  splitter.feed(bytes, keep);
  splitter.finish(keep);
  const auto lines = tail.take();
  if (lines.size() > image::kEngineTailLines) std::abort();
  (void)image::last_meaningful_line(lines);

  (void)image::png_dimensions_of(bytes);
  return 0;
}
