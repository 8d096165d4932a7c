#include "python/requirements_file.h"

#include <algorithm>
#include <set>

#include "core/text.h"

namespace velto::python {
namespace {

constexpr std::array<KnownPackage, 29> kKnownPackages{{
    {"torch", "torch", true},
    {"torchvision", "torchvision", false},
    {"torchaudio", "torchaudio", false},
    {"torchsde", "torchsde", true},
    {"numpy", "numpy", true},
    {"einops", "einops", true},
    {"transformers", "transformers", true},
    {"tokenizers", "tokenizers", true},
    {"sentencepiece", "sentencepiece", true},
    {"safetensors", "safetensors", true},
    {"aiohttp", "aiohttp", true},
    {"yarl", "yarl", true},
    {"pyyaml", "yaml", true},
    {"pillow", "PIL", true},
    {"scipy", "scipy", true},
    {"tqdm", "tqdm", true},
    {"psutil", "psutil", true},
    {"alembic", "alembic", true},
    {"sqlalchemy", "sqlalchemy", true},
    {"av", "av", true},
    {"kornia", "kornia", true},
    {"spandrel", "spandrel", true},
    {"soundfile", "soundfile", true},
    {"pydantic", "pydantic", true},
    {"pydantic-settings", "pydantic_settings", true},
    {"requests", "requests", true},
    {"filelock", "filelock", true},
    {"blake3", "blake3", true},
    {"simpleeval", "simpleeval", true},
}};

std::string normalise_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) out += '-';
      in_run = true;
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      in_run = false;
    }
  }
  size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

std::vector<Requirement> parse_requirements(std::string_view text) {
  std::vector<Requirement> requirements;
  std::set<std::string> seen;
  bool essential = true;
  for (std::string_view line : core::line_pieces(text)) {
    size_t hash = line.find('#');
    std::string_view requirement = line.substr(0, hash);
    if (hash != std::string_view::npos) {
      std::string comment = core::to_lower_ascii(line.substr(hash + 1));
      if ((contains(comment, "non essential") || contains(comment, "non-essential") || contains(comment, "optional")) &&
          contains(comment, "dependencies")) {
        essential = false;
      }
    }
    requirement = core::trim(requirement);
    if (requirement.empty() || requirement.front() == '-') continue;
    bool has_marker = false;
    if (size_t semicolon = requirement.find(';'); semicolon != std::string_view::npos) {
      requirement = core::trim(requirement.substr(0, semicolon));
      has_marker = true;
    }
    requirement = core::trim(requirement.substr(0, requirement.find('@')));
    if (requirement.empty() || contains(requirement, "://")) continue;
    std::string name = normalise_name(requirement.substr(0, requirement.find_first_of("[<>=!~ \t,(")));
    if (name.empty() || !seen.insert(name).second) continue;
    requirements.push_back({std::move(name), essential, has_marker});
  }
  return requirements;
}

const std::array<KnownPackage, 29>& known_comfy_packages() { return kKnownPackages; }

std::vector<EnvPackage> comfy_package_list(const std::vector<Requirement>& requirements) {
  std::vector<EnvPackage> packages{{"torch", "torch", true}};
  for (const auto& requirement : requirements) {
    if (requirement.name == "torch" || requirement.has_marker) continue;
    auto known = std::ranges::find_if(kKnownPackages, [&](const auto& row) { return requirement.name == row.pip_name; });
    if (known == kKnownPackages.end()) continue;
    packages.push_back({known->pip_name, known->import_name, requirement.essential});
  }
  for (const auto& row : kKnownPackages) {
    if (!row.checked_by_default) continue;
    bool listed = std::ranges::any_of(packages, [&](const auto& package) { return package.pip_name == row.pip_name; });
    bool named = std::ranges::any_of(requirements, [&](const auto& requirement) { return requirement.name == row.pip_name; });
    if (!listed && !named) packages.push_back({row.pip_name, row.import_name, false});
  }
  return packages;
}

}  // namespace velto::python
