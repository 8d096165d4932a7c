/*
 * Pairs a GGUF model with its projector by comparing file names; no file content is read. Both
 * find_mmproj_file overloads first test one exact path on disk and list the folder only when that
 * misses. The names then go to find_mmproj_among, whose rules run from strict to loose over
 * lower-cased keys without ".gguf". A rule that matches several files ends the search with nothing
 * instead of choosing one. No state is kept between calls except the listings a caller passes in.
 */
#include "engine/model_names.h"

#include <system_error>
#include <vector>

#include "core/text.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_quant_suffix(std::string_view s) {
  // A "q" and one digit are enough, so "q4_k_m" and "q8_0" both pass. The comparison is
  // case-sensitive, so "Q8_0" would not.
  if (s.size() >= 2 && s[0] == 'q' && is_digit(s[1])) return true;
  if (s.size() >= 3 && s[0] == 'i' && s[1] == 'q' && is_digit(s[2])) return true;
  for (std::string_view exact : {"f16", "f32", "bf16", "fp16", "fp32", "int4", "int8"}) {
    if (s == exact) return true;
  }
  return false;
}

// The file name of `path` as UTF-8 text; nothing when it has none or it is
// not valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The name keeps its spelling on disk, which is needed to build a path on a case-sensitive file
// system; comparisons use the key.
struct Candidate {
  std::string name;
  std::string key;  // lower-cased name without ".gguf"
};

// Base of a projector key for the base-name rule: the rest after a leading
// "mmproj-", else before a trailing ".mmproj"/"-mmproj".
std::optional<std::string> projector_base(std::string_view key) {
  // The quantisation suffix goes first so that both forms are recognised: "mmproj-llama-f16" and
  // "llama.mmproj-f16" each give "llama". A bare "mmproj" gives nothing.
  std::string stripped = strip_quant_suffix(key);
  std::string_view s = stripped;
  if (s.starts_with("mmproj-")) return std::string(s.substr(7));
  if (ends_with(s, ".mmproj") || ends_with(s, "-mmproj")) {
    return std::string(s.substr(0, s.size() - 7));
  }
  return std::nullopt;
}

}  // namespace

std::string strip_gguf_suffix(std::string_view text) {
  if (text.size() >= 5) {
    size_t start = text.size() - 5;
    // Only when the five bytes start on a character boundary.
    bool boundary = (static_cast<unsigned char>(text[start]) & 0xC0) != 0x80;
    if (boundary && iequals_ascii(text.substr(start), ".gguf")) {
      return std::string(text.substr(0, start));
    }
  }
  return std::string(text);
}

bool is_mmproj_name(std::string_view file_name) {
  // Lower-casing beyond ASCII cannot produce the letters of "mmproj".
  std::string name = strip_gguf_suffix(core::to_lower_ascii(file_name));
  if (name.starts_with("mmproj")) return true;
  size_t start = 0;
  // Whole pieces are compared, so "llava-mmproj-f16" matches at its second piece while
  // "llavammproj" does not. The last piece has no separator after it and ends at the end of the
  // name.
  while (start <= name.size()) {
    size_t end = name.find_first_of("-.", start);
    if (end == std::string::npos) end = name.size();
    if (std::string_view(name).substr(start, end - start) == "mmproj") return true;
    start = end + 1;
  }
  return false;
}

// Only the text after the last "-" or "." is tested. An underscore does not separate, so
// "llama-3-q4_k_m" loses all of "-q4_k_m" and becomes "llama-3", while "llama-7b" stays whole.
std::string strip_quant_suffix(std::string_view text) {
  size_t separator = text.find_last_of("-.");
  if (separator == std::string_view::npos) return std::string(text);
  std::string_view suffix = text.substr(separator + 1);
  if (suffix.size() < 2 || !is_quant_suffix(suffix)) return std::string(text);
  return std::string(text.substr(0, separator));
}

// The order matters: "llama.i1-q4_k_m" first becomes "llama.i1" and then "llama". Testing for "i1"
// first would miss it behind the quantisation suffix.
std::string mmproj_match_key(std::string_view lowered_name) {
  std::string key = strip_quant_suffix(lowered_name);
  if (key.size() >= 3 && (ends_with(key, ".i1") || ends_with(key, "-i1"))) {
    key.resize(key.size() - 3);
  }
  return key;
}

fs::path mmproj_sibling_path(const fs::path& model) {
  std::string name = model.filename().string();
  if (!core::is_valid_utf8(name)) name.clear();
  fs::path sibling = model;
  sibling.replace_filename(strip_gguf_suffix(name) + ".mmproj.gguf");
  return sibling;
}

namespace {

// The names of the regular GGUF files in `folder`; none when it cannot be listed.
std::vector<std::string> gguf_names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  // An error part way ends the listing without an exception and keeps the names gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    auto name = file_name_text(it->path());
    if (!name) continue;
    if (strip_gguf_suffix(*name).size() == name->size()) continue;  // not a .gguf file
    names.push_back(std::move(*name));
  }
  return names;
}

// Works on the given names alone; the folder serves only to build the returned path.
std::optional<std::string> find_mmproj_among(const fs::path& model, const fs::path& folder,
                                             const std::vector<std::string>& names) {
  std::vector<Candidate> candidates;
  candidates.reserve(names.size());
  for (const auto& name : names) candidates.push_back({name, core::to_lower_ascii(strip_gguf_suffix(name))});

  auto model_name = file_name_text(model);
  if (!model_name) return std::nullopt;
  const std::string model_key = core::to_lower_ascii(strip_gguf_suffix(*model_name));
  auto in_folder = [&](const Candidate& c) { return (folder / c.name).string(); };

  // The model's own name followed by ".mmproj", in any letter case.
  std::vector<const Candidate*> named;
  for (const auto& c : candidates) {
    if (c.key == model_key + ".mmproj") named.push_back(&c);
  }
  // Two names that differ only in letter case can both match here, and then no projector is
  // chosen.
  if (named.size() == 1) return in_folder(*named.front());
  if (named.size() > 1) return std::nullopt;

  std::vector<const Candidate*> projectors;
  for (const auto& c : candidates) {
    if (is_mmproj_name(c.name)) projectors.push_back(&c);
  }
  const std::string match_key = mmproj_match_key(model_key);

  // A projector whose base name is the model's key.
  std::vector<const Candidate*> by_base;
  for (const Candidate* p : projectors) {
    // A key ending in ".mmproj" names one particular model, which the exact-name rule above has
    // already tested, so it is not offered to others.
    if (ends_with(p->key, ".mmproj")) continue;
    auto base = projector_base(p->key);
    // For "Llama-8B.i1-Q4_K_M.gguf" the match key is "llama-8b", which "mmproj-llama-8b-f16.gguf"
    // satisfies. An f16 and a bf16 projector side by side would both match and give nothing.
    if (base && !base->empty() && *base == match_key) by_base.push_back(p);
  }
  if (by_base.size() == 1) return in_folder(*by_base.front());
  if (by_base.size() > 1) return std::nullopt;

  // The folder's only projector, when every model there shares the key.
  if (projectors.size() != 1 || ends_with(projectors.front()->key, ".mmproj")) return std::nullopt;
  bool model_listed = false;
  // With "a-q4_0.gguf", "a-q8_0.gguf" and "mmproj-f16.gguf", both models have the key "a" and the
  // projector is accepted; adding "b.gguf" makes the answer nothing. The model itself must also be
  // in the listing.
  for (const auto& c : candidates) {
    if (is_mmproj_name(c.name)) continue;
    if (c.key == model_key) model_listed = true;
    if (mmproj_match_key(c.key) != match_key) return std::nullopt;
  }
  if (!model_listed) return std::nullopt;
  return in_folder(*projectors.front());
}

}  // namespace

std::optional<std::string> find_mmproj_file(const fs::path& model) {
  fs::path sibling = mmproj_sibling_path(model);
  if (is_existing_file(sibling)) return sibling.string();
  fs::path folder = model.parent_path();
  if (folder.empty()) return std::nullopt;
  return find_mmproj_among(model, folder, gguf_names_in(folder));
}

std::optional<std::string> find_mmproj_file(const fs::path& model, GgufFolderNames& listed) {
  fs::path sibling = mmproj_sibling_path(model);
  if (is_existing_file(sibling)) return sibling.string();
  fs::path folder = model.parent_path();
  if (folder.empty()) return std::nullopt;
  // The entry is made before the folder is read, so a failed listing is remembered as empty and
  // not tried again. Changes in the folder stay unseen for as long as the caller keeps the map.
  auto [entry, fresh] = listed.try_emplace(folder.string());
  if (fresh) entry->second = gguf_names_in(folder);
  return find_mmproj_among(model, folder, entry->second);
}

}  // namespace velto::engine
