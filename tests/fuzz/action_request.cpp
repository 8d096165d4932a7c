// Feeds arbitrary bytes, parsed as JSON the way the hosts parse a call,
// through the computer action reader (object and array forms) and, for a
// typing action, through the split of its text into input steps. The reader
// must answer a request or a reason; the steps must give back the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "computer/action.h"
#include "computer/action_plan.h"
#include "core/json_duplicates.h"

namespace {

using namespace velto;

std::u32string decode_utf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int width = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = width == 1 ? byte : byte & (0x3F >> (width - 1));
    for (int k = 1; k < width && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += width;
  }
  return out;
}

void check_typing(const std::u32string& text) {
  std::u32string rebuilt;
  bool after_break = false;
  for (const auto& step : computer::typing_steps(text)) {
    if (const auto* piece = std::get_if<platform::step::Text>(&step.kind)) {
      if (piece->length == 0 || piece->length > computer::kTextStepLength) std::abort();
      rebuilt += piece->text();
      const char32_t last = rebuilt.back();
      after_break = last == U'\t' || last == U'\n' || last == U'\r';
    } else if (std::holds_alternative<platform::step::CheckFocus>(step.kind)) {
      if (!after_break) std::abort();  // a focus check only follows a tab or line break
      after_break = false;
    } else {
      std::abort();
    }
  }
  if (rebuilt != text) std::abort();
}

void read_request(const nlohmann::json& value) {
  auto request = computer::read_action_request(value);
  if (!request) {
    if (request.error().empty()) std::abort();
    return;
  }
  if (request->action.type == computer::ActionType::kType) {
    check_typing(decode_utf8(request->action.as<computer::TypeAction>().text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto noted = core::parse_json_noting_duplicates(text);
  if (noted.value.is_discarded() || noted.duplicate) return 0;
  read_request(noted.value);
  if (noted.value.is_object()) {
    // The same action in the array form.
    const auto action = noted.value.find("action");
    if (action != noted.value.end()) read_request(nlohmann::json::array({*action, nullptr, false, nullptr}));
  }
  return 0;
}
