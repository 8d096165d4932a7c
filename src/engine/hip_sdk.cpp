/*
 * Finds a HIP install on disk, runs its info tool and folds the devices it prints into an existing
 * GPU list. probe_hip_sdk walks the folders from hip_candidate_roots, gives the tool's text to
 * parse_hipinfo_listing and returns the root together with the devices. merge_hip_devices takes
 * both, reads a version out of the root's folder name and pairs devices with records through
 * gpu_name_key. Nothing is cached, so another probe reads the environment and runs the tool again.
 */
#include "engine/hip_sdk.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/text.h"

extern char** environ;

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Quotes come off before trailing separators, because in "C:\ROCm\6.2\" the last backslash sits
// inside the closing quote and is not at the end until that quote is gone. A value made only of
// quotes, blanks or separators ends up empty, and the caller's add drops it.
std::string clean_root(std::string_view value) {
  value = core::trim(value);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  value = core::trim(value);
  while (!value.empty() && (value.back() == '\\' || value.back() == '/')) value.remove_suffix(1);
  return std::string(value);
}

// lstat looks at the entry itself, so a symbolic link that points at a folder does not count.
bool is_real_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> version_folders(const fs::path& base) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form turns an absent base folder into an empty list instead of an exception.
  fs::directory_iterator it(base, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!core::is_valid_utf8(name) || !is_real_folder(it->path())) continue;
    names.push_back(std::move(name));
  }
  // Pieces compare as numbers, so "10.0" comes before "9.1", which text order would reverse. Names
  // that do not parse go after those that do and sort as text among themselves, which keeps the
  // ordering consistent as std::sort requires.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    auto va = parse_dotted_version(a);
    auto vb = parse_dotted_version(b);
    if (va && vb) return *va > *vb;  // lexicographic: a longer version beats its prefix
    if (va || vb) return va.has_value();
    return a < b;
  });
  return names;
}

// The whole word has to be a number: "16" passes, "16GB" does not. from_chars also accepts "inf"
// and "nan", which is why hip_memory_mib checks isfinite afterwards.
std::optional<double> leading_number(std::string_view word) {
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The returned views point into the given text, which must outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Touches only the architecture and the note; the record keeps its own name, index and memory. A
// device without an architecture clears the one the record had.
void claim(GpuInfo& record, const HipDevice& device, const std::optional<std::string>& version) {
  record.arch = device.arch;
  record.note = hip_sdk_note(version, record.arch);
  record.note_severity = "info";
}

}  // namespace

// "6.2.1" becomes {6, 2, 1}. An empty piece or a non-digit rejects the whole text, so "6.", "6..1"
// and "v6" give nothing.
std::optional<std::vector<uint64_t>> parse_dotted_version(std::string_view text) {
  text = core::trim(text);
  std::vector<uint64_t> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Only digits get this far, so a failure here means the piece does not fit in 64 bits.
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    pieces.push_back(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> hip_candidate_roots() {
  std::vector<std::string> roots;
  auto add = [&](std::string root) {
    // The first mention keeps its place, so a root named by a variable stays ahead of the same
    // folder found under Program Files. The comparison is on exact text.
    if (root.empty() || std::find(roots.begin(), roots.end(), root) != roots.end()) return;
    roots.push_back(std::move(root));
  };
  // The names are open-ended prefixes, which getenv cannot look up, so the whole environment is
  // scanned.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view pair(*entry);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = upper_ascii(pair.substr(0, eq));
    if (name.starts_with("HIP_PATH") || name == "ROCM_PATH" || name.starts_with("ROCM_PATH_")) {
      add(clean_root(pair.substr(eq + 1)));
    }
  }
  for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || !core::is_valid_utf8(value)) continue;
    fs::path base = fs::path(value) / "AMD" / "ROCm";
    for (const auto& name : version_folders(base)) add((base / name).string());
  }
  return roots;
}

// Turns a figure such as "15.98 GB" into whole MiB: 15.98 * 1024 = 16363.52, rounded to 16364. GB
// and GiB are treated alike, as are the smaller pairs, and an unknown unit gives no value.
std::optional<uint64_t> hip_memory_mib(std::string_view value) {
  auto words = words_of(value);
  if (words.empty()) return std::nullopt;
  auto number = leading_number(words[0]);
  if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
  double mib = *number;
  // A number without a unit is taken as bytes, so "1073741824" gives 1024.
  if (words.size() < 2) {
    mib = mib / 1024.0 / 1024.0;
  } else {
    std::string unit = upper_ascii(words[1]);
    if (unit.starts_with("GB") || unit.starts_with("GIB")) {
      mib *= 1024.0;
    } else if (unit.starts_with("MB") || unit.starts_with("MIB")) {
    } else if (unit.starts_with("KB") || unit.starts_with("KIB")) {
      mib /= 1024.0;
    } else if (unit.starts_with("B")) {
      mib = mib / 1024.0 / 1024.0;
    } else {
      return std::nullopt;
    }
  }
  // Tested before rounding, so "800 KB" (0.78 MiB) is dropped and not rounded up to 1.
  if (mib < 1.0) return std::nullopt;
  double rounded = std::round(mib);
  // The constant becomes 2^64 as a double. Casting a value that large to uint64_t is undefined, so
  // it is capped first.
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rounded);
}

std::vector<HipDevice> parse_hipinfo_listing(std::string_view listing) {
  std::vector<HipDevice> devices;
  for (auto raw : split_lines(listing)) {
    std::string_view line = core::trim(raw);
    if (line.empty() || line.starts_with('-')) continue;
    // A "device#" line with a readable index opens a new device, and the key lines after it fill
    // that one until the next such line. With an unreadable index the line is handled like any
    // other key line.
    if (line.size() >= 7 && line.starts_with("device#")) {
      if (auto index = parse_decimal_u32(core::trim(line.substr(7)))) {
        devices.push_back(HipDevice{*index, "", std::nullopt, std::nullopt});
        continue;
      }
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = core::trim(line.substr(colon + 1));
    // Keys printed before the first device header have no owner and are ignored; this check also
    // keeps back() from running on an empty vector.
    if (value.empty() || devices.empty()) continue;
    std::string key = core::to_lower_ascii(core::trim(line.substr(0, colon)));
    HipDevice& device = devices.back();
    if (key == "name") {
      device.name = std::string(value);
    } else if (key == "gcnarchname") {
      auto words = words_of(value);
      std::string_view arch = words.empty() ? std::string_view{} : words[0];
      // Keeps the part before the feature flags: "gfx90a:sramecc+:xnack-" becomes "gfx90a".
      // Without a colon, find returns npos and the word stays whole.
      arch = arch.substr(0, arch.find(':'));
      device.arch = arch.empty() ? std::nullopt : std::optional<std::string>(arch);
    } else if (key == "totalglobalmem") {
      device.memory_mib = hip_memory_mib(value);
    }
  }
  // Without a name or an architecture there is nothing to match a card by or to tell the user,
  // even if an index or memory size was read.
  std::erase_if(devices, [](const HipDevice& d) { return d.name.empty() && !d.arch; });
  return devices;
}

std::optional<HipSdk> probe_hip_sdk() {
  static constexpr const char* kTools[] = {"bin/hipinfo.exe", "bin/hipInfo.exe", "hipinfo.exe",
                                           "bin/hipinfo", "bin/hipInfo"};
  for (const auto& root : hip_candidate_roots()) {
    std::optional<fs::path> tool;
    for (const char* name : kTools) {
      std::error_code ec;
      fs::path candidate = fs::path(root) / name;
      // Only the first name that exists in a root is run. If that tool fails or lists nothing
      // usable, the search goes on with the next root, not the next name.
      if (fs::is_regular_file(candidate, ec)) {
        tool = candidate;
        break;
      }
    }
    if (!tool) continue;
    auto listing = run_gpu_tool(tool->string(), {});
    if (!listing) continue;
    auto devices = parse_hipinfo_listing(*listing);
    if (!devices.empty()) return HipSdk{root, std::move(devices)};
  }
  return std::nullopt;
}

// "C:/AMD/ROCm/6.2/" gives "6.2"; a root ending in a plain word such as "rocm" gives nothing, and
// the note then leaves the version out.
std::optional<std::string> hip_root_version(std::string_view root) {
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
  size_t slash = root.find_last_of("\\/");
  std::string_view last = slash == std::string_view::npos ? root : root.substr(slash + 1);
  if (!parse_dotted_version(last)) return std::nullopt;
  return std::string(last);
}

std::string hip_sdk_note(const std::optional<std::string>& version,
                         const std::optional<std::string>& arch) {
  std::string note = version ? "ROCm " + *version + " is installed" : "A ROCm HIP SDK is installed";
  if (arch) return note + " and reports this card as " + *arch + ".";
  return note + " and can see this card.";
}

// Reduces a name to lowercase letters and digits so spelling differences do not matter: "AMD
// Radeon(TM) RX 7900 XT" and "amd radeon rx 7900 xt" both give "amdradeonrx7900xt". The marks go
// first, since the filter below would otherwise keep the "tm" of "(tm)".
std::string gpu_name_key(std::string_view name) {
  std::string text = core::to_lower_ascii(name);
  for (std::string_view mark : {"(tm)", "(r)", "(c)", "\u2122", "\u00ae"}) {
    size_t at = 0;
    while ((at = text.find(mark, at)) != std::string::npos) {
      text.replace(at, mark.size(), " ");
      at += 1;
    }
  }
  std::string key;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  return key;
}

void merge_hip_devices(std::vector<GpuInfo>& list, const std::vector<HipDevice>& devices,
                       const std::string& root) {
  const auto version = hip_root_version(root);
  std::vector<bool> claimed(devices.size(), false);
  std::vector<size_t> unmatched;
  for (size_t r = 0; r < list.size(); ++r) {
    if (list[r].vendor != "amd") continue;
    const std::string key = gpu_name_key(list[r].name);
    bool found = false;
    for (size_t d = 0; d < devices.size(); ++d) {
      // A device is claimed once at most, so two cards of the same name pair with two devices in
      // list order. Nameless devices are left for the steps below.
      if (claimed[d] || devices[d].name.empty() || gpu_name_key(devices[d].name) != key) continue;
      claimed[d] = true;
      claim(list[r], devices[d], version);
      found = true;
      break;
    }
    if (!found) unmatched.push_back(r);
  }
  // With exactly one AMD record and one device left over, they are taken to be the same card under
  // different names. With more on either side the pairing would be a guess, so it is not tried.
  if (unmatched.size() == 1 && std::count(claimed.begin(), claimed.end(), false) == 1) {
    size_t d = static_cast<size_t>(std::find(claimed.begin(), claimed.end(), false) - claimed.begin());
    claimed[d] = true;
    claim(list[unmatched.front()], devices[d], version);
  }
  for (size_t d = 0; d < devices.size(); ++d) {
    if (claimed[d]) continue;
    const HipDevice& device = devices[d];
    GpuInfo info;
    info.index = device.index;
    info.vendor = "amd";
    info.name = device.name.empty() ? "AMD GPU" : device.name;
    // A size below 1024 MiB is not copied; the new record then keeps its default.
    if (device.memory_mib && *device.memory_mib >= 1024) info.memory_mib = device.memory_mib;
    info.source = "hipinfo";
    info.arch = device.arch;
    info.note = hip_sdk_note(version, device.arch);
    info.note_severity = "info";
    list.push_back(std::move(info));
  }
}

}  // namespace velto::engine
