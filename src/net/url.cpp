/*
 * Turns text into a Url and back again. parse_url cleans the input, looks for a scheme, then hands
 * the rest to parse_authority when a host follows or to parse_relative when a base fills the gaps;
 * file and host-less forms it completes itself. Hosts go through parse_host, which chooses between
 * IPv6, IPv4, domain and opaque text. append_path and apply_query_and_fragment store their parts
 * already percent-encoded, so serialize and redacted only join strings. The helpers work on views
 * into the cleaned input, which parse_url keeps alive until the Url owns its copies.
 */
#include "net/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace velto::net {
namespace {

// ---- small character helpers ----

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call only after is_hex has accepted `c`. The bit 0x20 folds upper case onto lower, so 'F' gives
// 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// "%" is in none of these sets, so escapes already in the input survive: "%20" does not become
// "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  // Control bytes, DEL and non-ASCII bytes are escaped in every set. This test must come first,
  // because strchr would match a NUL byte against the end of its string.
  if (c < 0x20 || c > 0x7e) return true;
  auto any = [c](const char* chars) { return std::strchr(chars, c) != nullptr; };
  switch (set) {
    case EncodeSet::kC0: return false;
    case EncodeSet::kFragment: return any(" \"<>`");
    case EncodeSet::kQuery: return any(" \"#<>");
    case EncodeSet::kSpecialQuery: return any(" \"#<>'");
    case EncodeSet::kPath: return any(" \"#<>?^`{}");
    case EncodeSet::kUserinfo: return any(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}


bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// ---- IPv4 ----

// One part of an IPv4 host; none on failure. Values above 2^32 saturate.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The cap keeps a long digit string from wrapping around. 2^33 still lies above the largest
    // limit in parse_ipv4_host (2^32), so a capped value is refused there.
    value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 33);
  }
  return value;
}

// Gives at least one part, so callers may use back() without a check: "" gives {""} and "a." gives
// {"a", ""}. The parts point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier parts leave free, so its limit depends on the
  // count. "127.1" has two parts: the limit is 2^24 and the result is 1 + (127 << 24), which is
  // 127.0.0.1.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string ipv4_text(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  // Index of the first piece after "::", or none while no "::" has been seen. The pre-increment
  // counts the "::" itself as one zero piece; a second "::" is refused.
  std::optional<size_t> compress;
  size_t i = 0;
  auto at = [&](size_t k) { return k < input.size() ? input[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && i < input.size() && is_hex(input[i])) {
      value = value * 16 + hex_value(input[i]);
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex start an IPv4 tail, so step back and read them again as
      // decimal. The tail fills two pieces, hence at most six may precede it.
      i -= length;
      if (piece > 6) return std::nullopt;
      size_t numbers_seen = 0;
      while (i < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(i))) return std::nullopt;
        while (is_digit(at(i))) {
          unsigned number = input[i] - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" is an error here, while a plain
            // IPv4 host reads it as octal.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        // Two decimal numbers share one piece, the first in the high byte: 127 then 0 gives
        // 0x7f00.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= input.size()) return std::nullopt;
    } else if (i < input.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces behind "::" were stored directly after it and now move to the end, last one
    // first, with zeros taking their place. For "::1", compress is 1 and piece is 2, so one swap
    // exchanges address[7] and address[1].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_text(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from length 1 leaves a lone zero piece written as "0", and the strict comparison
    // keeps the first of two equal runs.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already added its own ":", so one more completes the "::"; at the
      // start both are needed. 1:0:0:0:0:0:0:1 is built from "1:", ":" and "1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece[4];
    out.append(piece, std::to_chars(piece, piece + sizeof piece, address[i], 16).ptr);
    if (i != 7) out += ':';
  }
  return out;
}

// ---- hosts ----

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return lower(domain);
  char* output = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) return std::unexpected("invalid international domain name");
  std::string result(output);
  idn2_free(output);
  return lower(result);
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::unexpected("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected("invalid IPv6 address");
    return "[" + ipv6_text(*address) + "]";
  }
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host_char(c)) return std::unexpected("invalid domain character");
    }
    return percent_encode(input, EncodeSet::kC0);
  }
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return std::unexpected("empty host");
  for (unsigned char c : *ascii) {
    if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
  }
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4_host(*ascii);
    if (!address) return std::unexpected("invalid IPv4 address");
    return ipv4_text(*address);
  }
  return *ascii;
}

// ---- paths ----

bool single_dot(std::string_view segment) { return segment == "." || lower(segment) == "%2e"; }
bool double_dot(std::string_view segment) {
  std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Appends the segments of `text` (no query or fragment) to `segments`.
void append_path(std::string_view text, bool special, std::vector<std::string>& segments) {
  std::string path(text);
  if (special) std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view view(path);
  // path() writes a "/" before each segment, so the leading one is dropped here. Even empty text
  // adds one empty segment, which prints as "/".
  if (!view.empty() && view.front() == '/') view.remove_prefix(1);
  auto parts = split(view, '/');
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (double_dot(parts[i])) {
      // Going above the root is ignored. A dot segment at the end leaves an empty segment so that
      // the path still ends in "/": "/a/b/.." gives {"a", ""}, printed as "/a/".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(parts[i], EncodeSet::kPath));
    }
  }
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Splits "rest" into path text, query and fragment.
struct Tail {
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Tail split_tail(std::string_view rest) {
  Tail tail;
  // "#" must be looked for first, as a "?" behind it belongs to the fragment: "a?b#c?d" gives path
  // "a", query "b" and fragment "c?d".
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    tail.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    tail.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  tail.path = rest;
  return tail;
}

void apply_query_and_fragment(Url& url, const Tail& tail) {
  if (tail.query) {
    url.query = percent_encode(*tail.query,
                               url.special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  }
  if (tail.fragment) url.fragment = percent_encode(*tail.fragment, EncodeSet::kFragment);
}

// Parses "user:pass@host:port" followed by path, query and fragment.
std::expected<Url, std::string> parse_authority(Url url, std::string_view rest) {
  bool special = url.special();
  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' &&
         rest[end] != '#') {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  std::string_view after = rest.substr(end);
  // The last "@" ends the user info, so a password may hold one: "u:p@q@h" gives user "u",
  // password "p%40q" and host "h".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::kUserinfo);
    if (colon != std::string_view::npos) {
      url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    }
    authority = authority.substr(at + 1);
  }
  // The port starts at the last ":" outside of brackets.
  std::string_view host_part = authority;
  std::optional<std::string_view> port_part;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // The search stops at the first ":" outside brackets; a further one stays in the port text, so
    // "h:1:2" fails the digit check below.
    if (authority[i] == ':' && !in_brackets) {
      host_part = authority.substr(0, i);
      port_part = authority.substr(i + 1);
      break;
    }
  }
  if (host_part.empty() && url.scheme != "file") {
    if (special) return std::unexpected("empty host");
    if (port_part || at != std::string_view::npos) return std::unexpected("empty host");
  }
  if (url.scheme == "file") {
    if (port_part || at != std::string_view::npos) return std::unexpected("invalid file host");
    std::string host;
    if (!host_part.empty()) {
      auto parsed = parse_host(host_part, true);
      if (!parsed) return std::unexpected(parsed.error());
      host = *parsed == "localhost" ? "" : *parsed;
    }
    url.host = host;
  } else {
    auto parsed = parse_host(host_part, special);
    if (!parsed) return std::unexpected(parsed.error());
    url.host = *parsed;
  }
  if (port_part && !port_part->empty()) {
    if (!std::all_of(port_part->begin(), port_part->end(), is_digit)) {
      return std::unexpected("invalid port number");
    }
    uint32_t port = 0;
    // The range check inside the loop ends it before `port` could overflow, however many digits
    // follow.
    for (char c : *port_part) {
      port = port * 10 + (c - '0');
      if (port > 65535) return std::unexpected("invalid port number");
    }
    if (default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
  }
  Tail tail = split_tail(after);
  url.path_segments.clear();
  if (!tail.path.empty() || special) append_path(tail.path, special, url.path_segments);
  if (special && url.path_segments.empty()) url.path_segments.emplace_back();
  apply_query_and_fragment(url, tail);
  return url;
}

// Resolves `rest` (no scheme of its own) against `base`.
std::expected<Url, std::string> parse_relative(std::string_view rest, const Url& base) {
  bool special = base.special();
  Url url;
  url.scheme = base.scheme;
  if (rest.size() >= 2 && is_slash(rest[0], special) && is_slash(rest[1], special)) {
    return parse_authority(url, rest.substr(2));
  }
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
  Tail tail = split_tail(rest);
  if (!rest.empty() && is_slash(rest[0], special)) {
    append_path(tail.path, special, url.path_segments);
  } else if (tail.path.empty()) {
    // Without a path of its own, the reference keeps the base's path, and also its query unless it
    // brings one: "#x" keeps both, "?q" replaces the query.
    url.path_segments = base.path_segments;
    if (!tail.query) url.query = base.query;
  } else {
    url.path_segments = base.path_segments;
    // A relative path replaces what follows the final "/": "c" against "/a/b" gives "/a/c", and
    // against "/a/b/" gives "/a/b/c".
    if (!url.path_segments.empty()) url.path_segments.pop_back();
    append_path(tail.path, special, url.path_segments);
  }
  apply_query_and_fragment(url, tail);
  return url;
}

std::string clean_input(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    // Tabs and line breaks go wherever they stand, even inside the scheme, so this must run before
    // any splitting.
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips both digits, so decoded text is not decoded a second time: "%2541" gives "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}


bool Url::special() const { return is_special_scheme(scheme); }

std::optional<uint16_t> Url::port_or_default() const {
  return port ? port : default_port(scheme);
}

std::string Url::path() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path_segments) out += "/" + segment;
  return out;
}

std::string Url::redacted() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//" + *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    // Without a host, a path that starts with an empty segment would print as "//" and be read
    // back as an authority. The "/." prevents this and vanishes again on parsing: {"", "a"} gives
    // "foo:/.//a".
    out += "/.";
  }
  return out + path();
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    out += "/.";
  }
  out += path();
  // Tests presence, not emptiness, so a bare "?" or "#" at the end survives a round trip.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string format_ipv6_groups(const std::array<uint16_t, 8>& groups) { return ipv6_text(groups); }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

UrlResult parse_url(std::string_view raw, const Url* base) {
  std::string input = clean_input(raw);
  std::string_view rest(input);

  // Stays npos unless a letter, then only letters, digits, "+", "-" or ".", lead up to a ":". Text
  // such as "1a:b" or "/a:b" is therefore relative.
  size_t colon = std::string_view::npos;
  if (!rest.empty() && is_alpha(rest[0])) {
    size_t i = 1;
    while (i < rest.size() && (is_alpha(rest[i]) || is_digit(rest[i]) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    if (i < rest.size() && rest[i] == ':') colon = i;
  }

  if (colon == std::string_view::npos) {
    if (base == nullptr) return std::unexpected("relative URL without a base");
    if (base->opaque_path) {
      if (rest.empty() || rest[0] != '#') {
        return std::unexpected("relative URL with a cannot-be-a-base base");
      }
      // An opaque path has no segments to resolve against, so only a new fragment can be applied;
      // everything else is copied from the base.
      Url url = *base;
      url.fragment = percent_encode(rest.substr(1), EncodeSet::kFragment);
      return url;
    }
    return parse_relative(rest, *base);
  }

  Url url;
  url.scheme = lower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  bool special = url.special();

  if (special) {
    bool starts_with_slash = !rest.empty() && is_slash(rest[0], true);
    // "http:page" with an http base is a relative reference; without such a base the same text
    // names the host "page".
    if (base != nullptr && base->scheme == url.scheme && !starts_with_slash &&
        url.scheme != "file") {
      return parse_relative(rest, *base);
    }
    if (url.scheme == "file") {
      if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
        return parse_authority(url, rest.substr(2));
      }
      if (base != nullptr && base->scheme == "file" && !starts_with_slash) {
        return parse_relative(rest, *base);
      }
      url.host = "";
      Tail tail = split_tail(rest);
      append_path(tail.path, true, url.path_segments);
      if (url.path_segments.empty()) url.path_segments.emplace_back();
      apply_query_and_fragment(url, tail);
      return url;
    }
    while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    return parse_authority(url, rest);
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    return parse_authority(url, rest.substr(2));
  }
  Tail tail = split_tail(rest);
  if (!rest.empty() && rest[0] == '/') {
    append_path(tail.path, false, url.path_segments);
  } else {
    // Kept as one string without splitting, so dot segments stay as written: "foo:a/../b" is not
    // shortened.
    url.opaque_path = percent_encode(tail.path, EncodeSet::kC0);
  }
  apply_query_and_fragment(url, tail);
  return url;
}

UrlResult parse_url(std::string_view input, std::string_view base) {
  auto parsed_base = parse_url(base);
  if (!parsed_base) return std::unexpected("invalid base URL: " + parsed_base.error());
  return parse_url(input, &*parsed_base);
}

std::string redacted_url_text(std::string_view text) {
  auto url = parse_url(text);
  // Text that does not parse is not echoed, as there is no telling which part of it would have to
  // be left out.
  return url ? url->redacted() : std::string("the requested URL");
}

}  // namespace velto::net
