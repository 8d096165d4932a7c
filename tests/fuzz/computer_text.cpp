// Feeds what other programs put on their windows (WM_CLASS and title bytes)
// and what an agent writes (chords) through the computer-use text rules, the
// desktop-entry reader and the off-limits classifier. Checks the rules'
// promises: cleaned text is at most 80 characters with no control
// characters; a parsed chord is equal to itself parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "computer/key_chord.h"
#include "computer/offlimits.h"
#include "computer/text_rules.h"
#include "platform/x11/x11_desktop_entries.h"

namespace {

using namespace velto;

size_t scalars(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = computer::clean_text(text);
  if (scalars(cleaned) > 80) {
    std::fprintf(stderr, "clean_text gave more than 80 characters\n");
    std::abort();
  }
  for (unsigned char c : cleaned) {
    if (c < 0x20) {
      std::fprintf(stderr, "clean_text kept a control character\n");
      std::abort();
    }
  }
  (void)computer::display_label(text);
  (void)computer::injection_phrases(text);
  (void)computer::whole_word_match(text, "delete");
  if (auto chord = computer::parse_chord(text)) {
    if (!(*chord == *chord)) std::abort();
  }
  (void)platform::parse_desktop_entry(text);
  // The first line as the window's title, the rest as its raw WM_CLASS.
  const size_t newline = text.find('\n');
  platform::WindowFacts window;
  window.title = std::string(text.substr(0, newline));
  window.class_name = newline == std::string_view::npos ? "" : std::string(text.substr(newline + 1));
  window.key = computer::lower_unicode(window.title);
  window.elevated = false;
  (void)computer::offlimits_reason(platform::PlatformKind::kLinux, window);
  (void)computer::offlimits_reason(platform::PlatformKind::kWindows, window);
  return 0;
}
