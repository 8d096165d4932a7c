#include "agent/page_reader.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "agent/content_decoding.h"
#include "agent/search_text.h"
#include "net/body_text.h"
#include "core/text.h"

namespace velto::agent {
namespace {

struct Signature {
  std::string_view bytes;
  const char* label;
};

// Tried in this order; the first match names the file.
constexpr std::array<Signature, 20> kSignatures{{
    {std::string_view("\x25\x50\x44\x46\x2D", 5), "a PDF"},
    {std::string_view("\x50\x4B\x03\x04", 4), "an archive"},
    {std::string_view("\x1F\x8B", 2), "a packed file"},
    {std::string_view("\x28\xB5\x2F\xFD", 4), "a packed file"},
    {std::string_view("\x89\x50\x4E\x47\x0D\x0A", 6), "an image"},
    {std::string_view("\xFF\xD8\xFF", 3), "an image"},
    {std::string_view("\x47\x49\x46\x38\x37\x61", 6), "an image"},
    {std::string_view("\x47\x49\x46\x38\x39\x61", 6), "an image"},
    {std::string_view("\x52\x49\x46\x46", 4), "a media file"},
    {std::string_view("\x00\x00\x00\x18\x66\x74\x79\x70", 8), "a media file"},
    {std::string_view("\x00\x00\x00\x1C\x66\x74\x79\x70", 8), "a media file"},
    {std::string_view("\x00\x00\x00\x20\x66\x74\x79\x70", 8), "a media file"},
    {std::string_view("\x49\x44\x33", 3), "an audio file"},
    {std::string_view("\x4F\x67\x67\x53", 4), "a media file"},
    {std::string_view("\x7F\x45\x4C\x46", 4), "a program"},
    {std::string_view("\x4D\x5A\x90\x00", 4), "a program"},
    {std::string_view("\x37\x7A\xBC\xAF\x27\x1C", 6), "an archive"},
    {std::string_view("\x52\x61\x72\x21", 4), "an archive"},
    {std::string_view("\x77\x4F\x46\x46", 4), "a font"},
    {std::string_view("\x77\x4F\x46\x32", 4), "a font"},
}};

constexpr std::array<std::string_view, 20> kRefusedTypes{
    "application/pdf",        "application/zip",           "application/gzip",
    "application/x-xz",       "application/zstd",          "application/wasm",
    "application/x-tar",      "application/x-gzip",        "application/msword",
    "application/vnd.rar",    "application/x-bzip2",       "application/epub+zip",
    "application/octet-stream", "application/vnd.ms-excel", "application/x-msdownload",
    "application/x-7z-compressed", "application/x-rar-compressed", "application/vnd.ms-powerpoint",
    "application/x-apple-diskimage", "application/vnd.android.package-archive"};

constexpr std::array<std::string_view, 9> kTextTypes{
    "application/xml",         "application/json",         "application/ld+json",
    "application/rss+xml",     "application/atom+xml",     "application/xhtml+xml",
    "application/javascript",  "application/x-javascript", "application/x-www-form-urlencoded"};

constexpr std::array<std::string_view, 10> kDroppedElements{"script", "style",  "noscript", "svg",  "header",
                                                            "footer", "nav",    "aside",    "form", "template"};

constexpr std::array<std::string_view, 16> kLineBreakTags{
    "</p>",  "</div>", "</li>",      "</h1>",      "</h2>",         "</h3>",  "</h4>", "</h5>",
    "</h6>", "</section>", "</article>", "</blockquote>", "</pre>", "<br>",   "<br/>", "<br />"};

std::string media_type_of(std::string_view content_type) {
  return core::to_lower_ascii(core::trim(content_type.substr(0, content_type.find(';'))));
}

bool is_refused_type(const std::string& type) {
  if (type.starts_with("image/")) return type != "image/svg+xml";
  if (type.starts_with("audio/") || type.starts_with("video/") || type.starts_with("font/")) return true;
  if (type.starts_with("application/vnd.openxmlformats-officedocument")) return true;
  return std::find(kRefusedTypes.begin(), kRefusedTypes.end(), type) != kRefusedTypes.end();
}

bool is_text_type(const std::string& type) {
  if (type.starts_with("text/") || type.ends_with("+xml") || type.ends_with("+json")) return true;
  return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
}

// The label of what the body is when it is not text, or nothing for text.
std::optional<std::string> not_text_label(std::string_view body, std::string_view content_type) {
  std::string type = media_type_of(content_type);
  if (is_refused_type(type)) {
    if (auto kind = sniff_file_kind(body)) return kind;
    if (type == "application/octet-stream") return std::string("a file");
    return "a file of the type " + type;
  }
  if (auto kind = sniff_file_kind(body)) return kind;
  std::string lowered = core::to_lower_ascii(content_type);
  for (std::string_view wide : {"utf-16", "utf-32", "ucs-2"}) {
    if (lowered.find(wide) != std::string::npos) return std::nullopt;
  }
  if (body.size() >= 2 && (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF"))) return std::nullopt;
  double limit = is_text_type(type) ? 0.1 : 0.02;
  if (control_char_ratio(body) < limit) return std::nullopt;
  return std::string("a file that is not text");
}

bool looks_like_html(std::string_view content_type, std::string_view text) {
  if (content_type.find("html") != std::string_view::npos) return true;
  std::string_view rest = text;
  while (size_t n = core::leading_white_space(rest)) rest.remove_prefix(n);
  if (core::to_lower_ascii(rest.substr(0, 9)) == "<!doctype") return true;
  return text.find("<html") != std::string_view::npos;
}

std::string drop_element(std::string_view text, std::string_view name) {
  std::string opening = "<" + std::string(name);
  std::string closing = "</" + std::string(name) + ">";
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (auto open = find_ignore_ascii_case(text, opening, at)) {
    out.append(text.substr(at, *open - at));
    auto close = find_ignore_ascii_case(text, closing, *open);
    if (!close) return out;
    at = *close + closing.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string break_after(std::string_view text, std::string_view tag) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t hit = text.find(tag); hit != std::string_view::npos; hit = text.find(tag, at)) {
    out.append(text.substr(at, hit + tag.size() - at));
    out += '\n';
    at = hit + tag.size();
  }
  out.append(text.substr(at));
  return out;
}

// The first `limit` Unicode scalar values of valid UTF-8, and whether more followed.
std::pair<std::string, bool> first_characters(std::string text, size_t limit) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      text.resize(at);
      return {std::move(text), true};
    }
    ++count;
  }
  return {std::move(text), false};
}

}  // namespace

void to_json(nlohmann::json& out, const PageReply& reply) {
  out = nlohmann::json::object();
  out["url"] = reply.url;
  out["status"] = reply.status;
  out["contentType"] = reply.content_type;
  out["title"] = reply.title;
  out["text"] = reply.text;
  out["truncated"] = reply.truncated;
  if (reply.not_text) out["notText"] = *reply.not_text;
}

PageReply not_text_reply(std::string url, uint16_t status, std::string content_type, std::string message) {
  PageReply reply;
  reply.url = std::move(url);
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.not_text = std::move(message);
  return reply;
}

std::optional<std::string> sniff_file_kind(std::string_view bytes) {
  for (const auto& signature : kSignatures) {
    if (bytes.starts_with(signature.bytes)) return std::string(signature.label);
  }
  return std::nullopt;
}

double control_char_ratio(std::string_view bytes) {
  size_t n = std::min<size_t>(bytes.size(), 4096);
  if (n == 0) return 0;
  size_t control = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F) ++control;
  }
  return static_cast<double>(control) / static_cast<double>(n);
}

std::optional<size_t> find_ignore_ascii_case(std::string_view text, std::string_view pattern, size_t from) {
  if (pattern.empty()) return from <= text.size() ? std::optional<size_t>(from) : std::nullopt;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  char first_lower = lower(pattern[0]);
  char first_upper = static_cast<char>(std::toupper(static_cast<unsigned char>(pattern[0])));
  for (size_t at = from; at + pattern.size() <= text.size(); ++at) {
    if (text[at] != first_lower && text[at] != first_upper) continue;
    bool same = true;
    for (size_t i = 1; i < pattern.size() && same; ++i) same = lower(text[at + i]) == lower(pattern[i]);
    if (same) return at;
  }
  return std::nullopt;
}

std::string strip_tags_scanning(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool skipping = false;
  for (char c : text) {
    if (c == '<') {
      skipping = true;
    } else if (c == '>') {
      skipping = false;
    } else if (!skipping) {
      out += c;
    }
  }
  return out;
}

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool last_space = false;
  int breaks = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!last_space) out += ' ';
      last_space = true;
      breaks = 0;
    } else if (c == '\r' || c == '\n') {
      ++breaks;
      if (breaks <= 2) out += '\n';
      last_space = false;
    } else {
      out += c;
      last_space = false;
      breaks = 0;
    }
  }
  return std::string(core::trim(out));
}

std::string html_title(std::string_view html) {
  auto open = find_ignore_ascii_case(html, "<title");
  if (!open) return "";
  size_t end_of_open = html.find('>', *open);
  if (end_of_open == std::string_view::npos) return "";
  auto close = find_ignore_ascii_case(html, "</title>", end_of_open + 1);
  if (!close) return "";
  std::string inner = strip_tags_scanning(html.substr(end_of_open + 1, *close - end_of_open - 1));
  return std::string(core::trim(decode_entities(inner)));
}

std::string html_to_text(std::string_view html) {
  std::string text(html);
  for (std::string_view name : kDroppedElements) text = drop_element(text, name);
  for (std::string_view tag : kLineBreakTags) text = break_after(text, tag);
  return normalize_whitespace(decode_entities(strip_tags_scanning(text)));
}

PageReply fetch_page_text(PageInput input) {
  auto decoded = undo_content_encodings(std::move(input.body), input.content_encoding);
  if (!decoded) {
    return not_text_reply(std::move(input.url), input.status, std::move(input.content_type),
                          "This page cannot be read: " + decoded.error().message + ". Use a different address.");
  }
  if (auto label = not_text_label(*decoded, input.content_type)) {
    return not_text_reply(std::move(input.url), input.status, std::move(input.content_type),
                          "This address returned " + *label +
                              ", not a page of text, so it cannot be read here. Use a different address, or "
                              "tell the user what the link points to.");
  }
  std::string text = backends::decode_page_text(*decoded, input.content_type);
  decoded->clear();
  PageReply reply;
  std::string full;
  if (looks_like_html(input.content_type, text)) {
    reply.title = html_title(text);
    full = html_to_text(text);
  } else {
    full = normalize_whitespace(text);
  }
  auto [shown, truncated] = first_characters(std::move(full), kPageTextLimit);
  reply.url = std::move(input.url);
  reply.status = input.status;
  reply.content_type = std::move(input.content_type);
  reply.text = std::move(shown);
  reply.truncated = truncated;
  return reply;
}

}  // namespace velto::agent
