// The page reader: turns one fetched answer (final address, status, the raw
// Content-Type and Content-Encoding texts and the body bytes) into plain text
// a language model can read, at most 24000 characters with the page's title,
// or a polite refusal (`notText`) when the answer is not a page of text.
// It never fails and does no network work. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::agent {

inline constexpr size_t kPageTextLimit = 24000;

struct PageInput {
  std::string url;
  uint16_t status = 0;
  std::string content_type;
  std::string content_encoding;
  std::string body;
};

struct PageReply {
  std::string url;
  uint16_t status = 0;
  std::string content_type;
  std::string title;
  std::string text;
  bool truncated = false;
  std::optional<std::string> not_text;
};

void to_json(nlohmann::json& out, const PageReply& reply);

PageReply fetch_page_text(PageInput input);
PageReply not_text_reply(std::string url, uint16_t status, std::string content_type, std::string message);

std::optional<std::string> sniff_file_kind(std::string_view bytes);
double control_char_ratio(std::string_view bytes);
std::optional<size_t> find_ignore_ascii_case(std::string_view text, std::string_view pattern, size_t from = 0);
std::string strip_tags_scanning(std::string_view text);
std::string normalize_whitespace(std::string_view text);
// The HTML steps: title, dropped elements, line breaks, tags, entities, space.
std::string html_title(std::string_view html);
std::string html_to_text(std::string_view html);

}  // namespace velto::agent
