// append_json_string writes exactly what nlohmann::json's compact dump writes
// for the same text, and refuses text that is not well-formed UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json_string.h"

namespace velto::core {
namespace {

TEST(JsonString, WritesWhatTheJsonLibraryWrites) {
  std::string every_ascii;
  for (int c = 1; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "",
      R"({"type":"progress","data":{"value":1,"max":20}})",
      "plain text, not JSON",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x1f\x7f",
      every_ascii,
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // two-, three- and four-byte forms
      "\xef\xbf\xbf\xf4\x8f\xbf\xbf",              // U+FFFF, U+10FFFF
  };
  for (const auto& text : cases) {
    std::string out = "prefix:";
    ASSERT_TRUE(append_json_string(out, text)) << text;
    EXPECT_EQ(out, "prefix:" + nlohmann::json(text).dump()) << nlohmann::json(text).dump();
  }
}

TEST(JsonString, RefusesMalformedUtf8AndLeavesTheOutputAlone) {
  const std::string cases[] = {
      "\xff",             // never a UTF-8 byte
      "ok \xc3",          // cut short at the end
      "\xc3(",            // a lead byte without its continuation
      "\xc0\xaf",         // overlong "/"
      "\xed\xa0\x80",     // a surrogate
      "\xf4\x90\x80\x80", // beyond U+10FFFF
      "\x80",             // a continuation byte alone
  };
  for (const auto& text : cases) {
    std::string out = "kept";
    EXPECT_FALSE(append_json_string(out, text));
    EXPECT_EQ(out, "kept");
    EXPECT_THROW((void)nlohmann::json(text).dump(), nlohmann::json::type_error);
  }
}

}  // namespace
}  // namespace velto::core
