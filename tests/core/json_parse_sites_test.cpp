// Every parse of JSON in the program goes through the bounded reader
// (core/json_duplicates.h): a tree nested deep enough overflows the stack
// when it is copied, compared or written, so text from outside must be
// refused before such a tree exists. This scans the program's sources (src/
// and engine_server/, comments and string literals left out) for the calls
// that parse JSON by other ways: a json type's parse, accept or sax_parse,
// the binary readers (from_cbor and kin) and `>>` into a json variable. Only
// the reader itself and the sites below may make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velto::core {
namespace {

namespace fs = std::filesystem;

// The files of the bounded reader: the one place that calls the parser freely.
constexpr std::string_view kReaderFiles[] = {"src/core/json_duplicates.h", "src/core/json_duplicates.cpp"};

struct Allowed {
  std::string_view file;
  std::string_view call;  // as the scan names it, e.g. "json::parse"
  std::string_view reason;
};

// Parses that stay outside the reader, each with why it is safe.
constexpr Allowed kAllowed[] = {
    {"src/backends/local_api/model_ids.cpp", "json::sax_parse",
     "a SAX reader of model lists: it builds no tree, and counts the depth it is at itself"},
    {"src/backends/local_api/model_ids.cpp", "json::parse",
     "read_model_ids_parsed, the tree-building reference the tests and the fuzz harness hold the SAX "
     "reader to; the program never calls it"},
};

struct Hit {
  std::string file;
  std::size_t line = 0;
  std::string call;
};

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool names_json(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("json") != std::string::npos;
}

// The text with comments and string and character literals blanked out
// (line breaks kept, so lines still count).
std::string code_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  auto keep_breaks = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) {
      if (text[k] == '\n') out += '\n';
    }
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : '\0';
    if (c == '/' && next == '/') {
      std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? n : end;
    } else if (c == '/' && next == '*') {
      std::size_t end = text.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
      keep_breaks(i, end);
      i = end;
    } else if (c == 'R' && next == '"' && (i == 0 || !is_word(text[i - 1]) || text[i - 1] == '8' ||
                                           text[i - 1] == 'u' || text[i - 1] == 'U' || text[i - 1] == 'L')) {
      std::size_t open = text.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string closing = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      std::size_t end = text.find(closing, open + 1);
      end = end == std::string_view::npos ? n : end + closing.size();
      keep_breaks(i, end);
      out += "\"\"";
      i = end;
    } else if (c == '"' || c == '\'') {
      // A ' inside a number (1'000'000) separates digits.
      if (c == '\'') {
        std::size_t start = i;
        while (start > 0 && (is_word(text[start - 1]) || text[start - 1] == '\'')) --start;
        if (start < i && std::isdigit(static_cast<unsigned char>(text[start])) != 0) {
          out += c;
          ++i;
          continue;
        }
      }
      std::size_t k = i + 1;
      while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      out += c;
      out += c;
      i = std::min(n, k + 1);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The identifier ending right before `end`, past white space and one
// balanced template argument list (basic_json<>::parse).
std::string_view name_before(std::string_view code, std::size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0) --end;
  if (end > 0 && code[end - 1] == '>') {
    int depth = 0;
    while (end > 0) {
      char c = code[--end];
      if (c == '>') ++depth;
      if (c == '<' && --depth == 0) break;
    }
    while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0) --end;
  }
  std::size_t start = end;
  while (start > 0 && is_word(code[start - 1])) --start;
  return code.substr(start, end - start);
}

// Whether the ">>" at `at` closes two template argument lists
// (std::optional<std::vector<int>> name): its statement opens at least two
// "<" before it that no ">" closed. Shift and stream operators, "->", "<="
// and ">=" are no brackets.
bool closes_templates(std::string_view code, std::size_t at) {
  std::size_t start = code.find_last_of(";{}", at);
  start = start == std::string_view::npos ? 0 : start + 1;
  int open = 0;
  for (std::size_t i = start; i < at; ++i) {
    const char c = code[i];
    const char next = i + 1 < at ? code[i + 1] : '\0';
    if ((c == '<' && next == '<') || (c == '>' && next == '>')) {
      ++i;
    } else if (c == '<' && next != '=') {
      ++open;
    } else if (c == '>' && next != '=' && (i == 0 || code[i - 1] != '-')) {
      open = std::max(0, open - 1);
    }
  }
  return open >= 2;
}

// The calls in one file's code (already through code_only) that parse JSON
// outside the reader.
std::vector<Hit> scan_code(const std::string& file, std::string_view code) {
  std::vector<Hit> hits;
  auto line_of = [&](std::size_t at) {
    return static_cast<std::size_t>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  };
  // Names declared with a json type, for `stream >> name`.
  std::set<std::string, std::less<>> json_names;
  std::vector<std::pair<std::size_t, std::string_view>> words;
  for (std::size_t i = 0; i < code.size();) {
    if (!is_word(code[i]) || (i > 0 && is_word(code[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < code.size() && is_word(code[end])) ++end;
    words.emplace_back(i, code.substr(i, end - i));
    i = end;
  }
  auto after = [&](std::size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at])) != 0) ++at;
    return at;
  };
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto [at, word] = words[w];
    const std::size_t end = at + word.size();
    const std::size_t open = after(end);
    const bool called = open < code.size() && code[open] == '(';
    std::size_t before = at;
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1])) != 0) --before;
    const bool qualified = before >= 2 && code.substr(before - 2, 2) == "::";
    std::string_view owner = qualified ? name_before(code, before - 2) : std::string_view();
    const bool binary_reader = word == "from_cbor" || word == "from_msgpack" || word == "from_bson" ||
                               word == "from_ubjson" || word == "from_bjdata";
    if (called && (word == "sax_parse" || binary_reader ||
                   ((word == "parse" || word == "accept") && qualified && names_json(owner)))) {
      hits.push_back({file, line_of(at), owner.empty() ? std::string(word) : std::string(owner) + "::" + std::string(word)});
    }
    // `<json type> [&*] name` followed by a declarator's end.
    if (names_json(word) && w + 1 < words.size()) {
      std::size_t k = end;
      while (k < code.size() && (std::isspace(static_cast<unsigned char>(code[k])) != 0 || code[k] == '&' || code[k] == '*')) ++k;
      const auto [next_at, next_word] = words[w + 1];
      if (next_at == k) {
        std::size_t stop = after(next_at + next_word.size());
        if (stop < code.size() && std::string_view(";={(,)").find(code[stop]) != std::string_view::npos) {
          json_names.insert(std::string(next_word));
        }
      }
    }
  }
  for (std::size_t at = code.find(">>"); at != std::string_view::npos; at = code.find(">>", at + 2)) {
    if (at >= 8 && code.substr(at - 8, 8) == "operator") {
      hits.push_back({file, line_of(at), "operator>>"});
      continue;
    }
    if (closes_templates(code, at)) continue;
    std::size_t start = after(at + 2);
    std::size_t end = start;
    while (end < code.size() && is_word(code[end])) ++end;
    std::string_view name = code.substr(start, end - start);
    if (!name.empty() && json_names.contains(name)) hits.push_back({file, line_of(at), ">> " + std::string(name)});
  }
  return hits;
}

std::vector<Hit> scan_text(const std::string& file, std::string_view text) { return scan_code(file, code_only(text)); }

TEST(JsonParseSites, TheScanFindsEachWayOfParsing) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"auto v = nlohmann::json::parse(text, nullptr, false);", {"json::parse"}},
      {"Json value = Json::parse (body);", {"Json::parse"}},
      {"auto v = nlohmann::ordered_json::parse(body);", {"ordered_json::parse"}},
      {"auto v = nlohmann::basic_json<>::parse(body);", {"basic_json::parse"}},
      {"if (!json::sax_parse(body, &reader)) return;", {"json::sax_parse"}},
      {"bool ok = json::accept(text);", {"json::accept"}},
      {"auto v = json::from_cbor(bytes);", {"json::from_cbor"}},
      {"nlohmann::json value;\nstd::ifstream in(name);\nin >> value;", {">> value"}},
      {"std::istream& operator>>(std::istream& in, Thing& t);", {"operator>>"}},
      // A quote or a digit separator does not hide what follows it.
      {"char q = '\"'; auto v = json::parse(t);", {"json::parse"}},
      {"int n = 1'000'000; auto v = json::parse(t);", {"json::parse"}},
      // Not parses of JSON.
      {"// json::parse(text)\n/* Json::parse(text) */", {}},
      {"log(\"json::parse(text)\"); auto r = R\"x(json::parse(\"y\"))x\";", {}},
      {"auto f = LogFilter::parse(directives); auto t = Template::parse(source);", {}},
      {"auto v = core::parse_json_bounded(text); auto w = core::parse_json_bounded_or_reason(text);", {}},
      {"std::vector<std::vector<int>> rows; int shifted = bits >> 4;", {}},
      {"void f(const json& args);\nvoid g(std::optional<std::vector<std::string>> args, int n);", {}},
      {"json args; if (ok) in >> args;", {">> args"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> calls;
    for (const auto& hit : scan_text("f.cpp", c.text)) calls.push_back(hit.call);
    EXPECT_EQ(calls, c.calls);
  }
  // Lines count past comments and raw strings.
  auto hits = scan_text("f.cpp", "/*\n\n*/ auto r = R\"(\n)\";\nauto v = json::parse(t);");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, 5u);
}

TEST(JsonParseSites, OnlyTheReaderParsesJsonInTheProgram) {
  const fs::path root = VELTO_SOURCE_DIR;
  std::vector<Hit> hits;
  std::size_t files = 0;
  for (const char* folder : {"src", "engine_server"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".hpp")) continue;
      const std::string file = entry.path().lexically_relative(root).generic_string();
      if (std::ranges::find(kReaderFiles, file) != std::end(kReaderFiles)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      ++files;
      for (auto& hit : scan_text(file, text)) hits.push_back(std::move(hit));
    }
  }
  ASSERT_GT(files, 100u) << "the sources were not found under " << root;

  std::set<std::pair<std::string_view, std::string_view>> used;
  for (const auto& hit : hits) {
    auto allowed = std::ranges::find_if(kAllowed, [&](const Allowed& a) { return a.file == hit.file && a.call == hit.call; });
    if (allowed != std::end(kAllowed)) {
      used.emplace(allowed->file, allowed->call);
      continue;
    }
    ADD_FAILURE() << hit.file << ":" << hit.line << ": `" << hit.call
                  << "` parses JSON outside the bounded reader: use core::parse_json_bounded or "
                     "core::parse_json_bounded_or_reason (src/core/json_duplicates.h), or, for the program's own "
                     "text only, add the site to kAllowed with the reason it is safe";
  }
  for (const auto& allowed : kAllowed) {
    EXPECT_FALSE(allowed.reason.empty());
    EXPECT_TRUE(used.contains({allowed.file, allowed.call}))
        << allowed.file << " no longer calls `" << allowed.call << "`: remove it from kAllowed";
  }
}

}  // namespace
}  // namespace velto::core
