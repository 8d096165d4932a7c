#include "engine/yaml_scalar.h"

#include <yaml-cpp/yaml.h>

#include <regex>

namespace velto::comfy {

namespace {

enum class PlainKind { kString, kNull, kTrue, kFalse, kZero, kNonZero };

bool quoted(const YAML::Node& node) { return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str"; }

bool has_nonzero_digit(const std::string& digits) {
  return digits.find_first_of("123456789abcdefABCDEF") != std::string::npos;
}

// How PyYAML's implicit resolvers read a plain scalar.
PlainKind resolve_plain(const std::string& text) {
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kTrue("yes|Yes|YES|true|True|TRUE|on|On|ON");
  static const std::regex kFalse("no|No|NO|false|False|FALSE|off|Off|OFF");
  static const std::regex kInt(
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
      "[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
  static const std::regex kFloat(
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?|"
      "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
  if (std::regex_match(text, kNull)) return PlainKind::kNull;
  if (std::regex_match(text, kTrue)) return PlainKind::kTrue;
  if (std::regex_match(text, kFalse)) return PlainKind::kFalse;
  if (std::regex_match(text, kInt)) {
    std::string digits = text;
    if (auto x = digits.find_first_of("xb"); x != std::string::npos) digits = digits.substr(x + 1);
    return has_nonzero_digit(digits) ? PlainKind::kNonZero : PlainKind::kZero;
  }
  if (std::regex_match(text, kFloat)) {
    if (text.find_first_of("iInN") != std::string::npos) return PlainKind::kNonZero;  // inf, nan
    std::string mantissa = text.substr(0, text.find_first_of("eE"));
    return mantissa.find_first_of("123456789") != std::string::npos ? PlainKind::kNonZero : PlainKind::kZero;
  }
  return PlainKind::kString;
}

}  // namespace

std::optional<std::string> yaml_string(const YAML::Node& node) {
  if (!node.IsScalar()) return std::nullopt;
  if (quoted(node) || resolve_plain(node.Scalar()) == PlainKind::kString) return node.Scalar();
  return std::nullopt;
}

bool yaml_truthy(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return false;
  if (node.IsSequence() || node.IsMap()) return node.size() > 0;
  if (quoted(node)) return !node.Scalar().empty();
  switch (resolve_plain(node.Scalar())) {
    case PlainKind::kString: return !node.Scalar().empty();
    case PlainKind::kNull:
    case PlainKind::kFalse:
    case PlainKind::kZero: return false;
    case PlainKind::kTrue:
    case PlainKind::kNonZero: return true;
  }
  return false;
}

}  // namespace velto::comfy
