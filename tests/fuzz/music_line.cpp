// Feeds arbitrary bytes through the music engine's output as the run watch
// reads it (cut into lines, decoded, trimmed and parsed into the job record).
// A line never exceeds its cap, the log its 40 lines, a step its total, and
// the percent never falls while the lines come. The upload magic-byte rules
// have a harness of their own (upload_formats).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "media/music_line.h"

using namespace velto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  media::MusicProgress record;
  media::MusicLineSplitter splitter([&record](std::string_view raw) {
    if (raw.size() > media::kMusicLineLimit) std::abort();
    const std::string decoded = process::lossy_utf8(raw);
    const std::string_view line = core::trim(decoded);
    if (line.empty()) return;
    const uint32_t before = record.percent;
    media::parse_music_line(record, line);
    if (record.percent < before || record.percent > 100) std::abort();
    if (record.step > record.steps || record.logs.size() > media::kMusicLogLimit) std::abort();
  });
  // Two feeds, so a line can straddle a read.
  splitter.feed(bytes.substr(0, bytes.size() / 2));
  splitter.feed(bytes.substr(bytes.size() / 2));
  splitter.finish();
  return 0;
}
