/*
 * Reads the .bat files in ComfyUI's folder and its parent as text, without running them, to learn
 * which config files and which input and output directories they start main.py with. Each script
 * has its continued lines joined, is split into tokens, and is reduced to the flags of its last
 * launch line. Values become absolute paths or are dropped. A setting is reported only when the
 * scripts that carry it agree; otherwise a note says why it is missing.
 */
#include "engine/comfy_start_scripts.h"

#include <algorithm>
#include <filesystem>

#include "core/text.h"
#include "engine/comfy_path_text.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigFlag = "--extra-model-paths-config";
constexpr std::string_view kInputFlag = "--input-directory";
constexpr std::string_view kOutputFlag = "--output-directory";

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text cannot loop forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string last_component(std::string_view token) {
  size_t slash = token.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? token : token.substr(slash + 1));
}

// Config files add up when the flag is repeated. For the input and output flags the last
// occurrence wins, and it clears an earlier value if its own is missing or cannot be resolved.
void apply_flag(StartScriptFlags& flags, std::string_view flag, const std::vector<std::string>& values,
                std::string_view folder) {
  if (flag == kConfigFlag) {
    for (const auto& value : values) {
      if (auto file = resolve_script_value(value, folder)) flags.config_files.push_back(*file);
    }
    return;
  }
  std::optional<std::string>* target = nullptr;
  if (flag == kInputFlag) target = &flags.input_directory;
  if (flag == kOutputFlag) target = &flags.output_directory;
  if (!target) return;
  *target = values.empty() ? std::nullopt : resolve_script_value(values.front(), folder);
}

StartScriptFlags line_flags(const std::vector<std::string>& tokens, size_t launch, std::string_view folder) {
  StartScriptFlags flags;
  // Tokens up to and including main.py belong to the interpreter call, so reading starts behind
  // them.
  size_t i = launch + 1;
  while (i < tokens.size()) {
    const std::string& token = tokens[i++];
    size_t equals = token.find('=');
    // The one-token form: "--output-directory=D:\out" is cut at the first "=", so a value may
    // itself contain that sign.
    if (token.starts_with("--") && equals != std::string::npos && equals >= 2) {
      apply_flag(flags, std::string_view(token).substr(0, equals), {token.substr(equals + 1)}, folder);
      continue;
    }
    std::vector<std::string> values;
    // The config flag takes every value up to the next "--", any other token at most one. In
    // "--extra-model-paths-config a.yaml b.yaml --output-directory D:\out", both files and the one
    // folder are taken.
    const bool many = token == kConfigFlag;
    while (i < tokens.size() && !tokens[i].starts_with("--") && (many || values.empty())) {
      values.push_back(tokens[i++]);
    }
    apply_flag(flags, token, values, folder);
  }
  return flags;
}

// The one value the setting scripts agree on, else nothing and a note.
template <typename T>
std::optional<T> agreed(const std::vector<T>& values, std::string_view flag, std::vector<std::string>& notes) {
  if (values.empty()) return std::nullopt;
  if (std::all_of(values.begin(), values.end(), [&](const T& value) { return value == values.front(); })) {
    return values.front();
  }
  notes.push_back("The start scripts beside ComfyUI disagree on " + std::string(flag) +
                  ", so Velto AI uses neither value.");
  return std::nullopt;
}

std::vector<fs::path> list_scripts(const fs::path& folder) {
  std::vector<fs::path> scripts;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return scripts;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (core::to_lower_ascii(it->path().extension().string()) == ".bat") scripts.push_back(it->path());
  }
  // Directory order is unspecified. Sorting makes it predictable which scripts are read when the
  // limit cuts the list short.
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

}  // namespace

std::vector<std::string> split_script_line(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  bool had_quote = false;
  auto finish = [&] {
    // had_quote keeps a quoted empty argument as a token; without it the argument would vanish and
    // the following token would move into its place.
    if (!current.empty() || had_quote) tokens.push_back(std::move(current));
    current.clear();
    had_quote = false;
  };
  size_t i = 0;
  while (i < line.size()) {
    // Quotes can open in the middle of a token and are dropped from it, so
    // --output-directory="D:\my out" stays one token despite the blank.
    if (line[i] == '"') {
      quoted = !quoted;
      had_quote = true;
      ++i;
      continue;
    }
    if (!quoted) {
      if (size_t blank = core::leading_white_space(line.substr(i)); blank > 0) {
        finish();
        i += blank;
        continue;
      }
    }
    current += line[i++];
  }
  finish();
  return tokens;
}

std::optional<std::string> resolve_script_value(std::string_view value, std::string_view script_folder) {
  // In a batch file, %~dp0 is the script's own folder with a trailing backslash. It must be
  // replaced before the test for leftover "%" below, which would drop the value. With script
  // folder "/c/app", "%~dp0models.yaml" ends up as "/c/app/models.yaml".
  std::string text = replace_all(std::string(value), "%~dp0", std::string(script_folder) + "\\");
  text = expand_path_vars(text, std::nullopt);
  // A remaining "%" may be a batch variable this process does not know, so the value is dropped
  // instead of being taken as a literal path.
  if (text.find('%') != std::string::npos || has_control_character(text)) return std::nullopt;
  auto resolved = path_root(text) ? normalize_abs_path(text) : resolve_path(script_folder, text);
  if (!resolved || is_root_path(*resolved)) return std::nullopt;
  return resolved;
}

std::optional<StartScriptFlags> script_launch_flags(std::string_view text, std::string_view script_folder) {
  // A caret at the end of a batch line continues it. Joining comes before the split into lines, so
  // flags written below main.py still belong to its launch.
  std::string joined = replace_all(std::string(text), "^\r\n", " ");
  joined = replace_all(std::move(joined), "^\n", " ");
  std::optional<StartScriptFlags> last;
  size_t start = 0;
  while (start < joined.size()) {
    size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    std::string_view line = core::trim(std::string_view(joined).substr(start, end - start));
    start = end + 1;
    std::string lower = core::to_lower_ascii(line);
    // Such lines may mention main.py without starting it.
    if (lower.starts_with("rem ") || lower.starts_with("::") || lower.starts_with("echo ")) continue;
    auto tokens = split_script_line(line);
    auto launch = std::find_if(tokens.begin(), tokens.end(), [](const std::string& token) {
      return core::to_lower_ascii(last_component(token)) == "main.py";
    });
    if (launch == tokens.end()) continue;
    // A later launch line replaces the earlier flags entirely; the two are not merged. A launch
    // without flags gives an empty set, while a script without a launch gives nothing.
    last = line_flags(tokens, static_cast<size_t>(launch - tokens.begin()), script_folder);
  }
  return last;
}

StartScriptReading read_start_script_flags(std::string_view comfy_folder) {
  std::vector<fs::path> folders;
  fs::path comfy(comfy_folder);
  // The parent's scripts come first and so use up the limit first. The comparison stops a file
  // system root, which is its own parent, from being read twice.
  if (comfy.has_parent_path() && comfy.parent_path() != comfy) folders.push_back(comfy.parent_path());
  folders.push_back(comfy);

  std::vector<StartScriptFlags> scripts;
  size_t taken = 0;
  for (const auto& folder : folders) {
    std::string folder_text = folder.string();
    while (folder_text.size() > 1 && (folder_text.back() == '/' || folder_text.back() == '\\')) {
      folder_text.pop_back();
    }
    for (const auto& script : list_scripts(folder)) {
      // The limit covers both folders together: the break leaves only the inner loop, but the
      // count stays at its maximum. Scripts that cannot be read count as well.
      if (taken == kMaxStartScripts) break;
      ++taken;
      auto text = read_config_text(script);
      if (text.kind != ConfigText::Kind::kText) continue;
      if (auto flags = script_launch_flags(text.value, folder_text)) scripts.push_back(std::move(*flags));
    }
  }

  std::vector<std::vector<std::string>> file_lists;
  std::vector<std::string> inputs, outputs;
  for (const auto& flags : scripts) {
    // A script that does not set a flag has no say in it: if one of three scripts names D:\out and
    // the others name nothing, D:\out is agreed. Config lists are compared whole, order included.
    if (!flags.config_files.empty()) file_lists.push_back(flags.config_files);
    if (flags.input_directory) inputs.push_back(*flags.input_directory);
    if (flags.output_directory) outputs.push_back(*flags.output_directory);
  }
  StartScriptReading reading;
  reading.agreed.config_files = agreed(file_lists, kConfigFlag, reading.notes).value_or(std::vector<std::string>{});
  reading.agreed.input_directory = agreed(inputs, kInputFlag, reading.notes);
  reading.agreed.output_directory = agreed(outputs, kOutputFlag, reading.notes);
  return reading;
}

}  // namespace velto::comfy
