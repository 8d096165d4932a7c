/*
 * Turns the argument list into a ServerOptions by table lookup. The loop first replaces a long
 * spelling with its short key, then tries the switches that take no value, then the setters, which
 * check a value and write it into the options by reference. The first error ends the parse, while
 * a cache type that is known but not supported only adds a warning for the caller to print.
 */
#include "engine/server/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace velto::engine_server {
namespace {

using core::ErrorKind;

std::unexpected<core::Error> bad(std::string message) {
  return core::fail(ErrorKind::kInvalidArgument, std::move(message));
}

// Both bounds are allowed. The check on end rejects trailing text, so "8080x" fails although
// from_chars reads 8080 from it; a leading space or plus sign and a value too large for int64_t
// fail too.
core::Result<int64_t> number(const std::string& flag, const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return bad("The value '" + text + "' of " + flag + " is not a number from " + std::to_string(low) + " to " +
               std::to_string(high) + ".");
  }
  return value;
}

// A type listed in known falls back to f16 with a warning, so a command line asking for q4_0 still
// starts; a name that matches nothing here is an error.
core::Result<CacheType> cache_type(const std::string& flag, const std::string& text,
                                   std::vector<std::string>& warnings) {
  if (text == "f16") return CacheType::kF16;
  if (text == "q8_0") return CacheType::kQ8_0;
  static const char* known[] = {"f32", "bf16", "q4_0", "q4_1", "iq4_nl", "q5_0", "q5_1"};
  for (const char* name : known) {
    if (text == name) {
      warnings.push_back("warning: " + flag + " " + text + " is not supported by this engine; using f16 instead");
      return CacheType::kF16;
    }
  }
  return bad("The value '" + text + "' of " + flag + " is not a known cache type.");
}

}  // namespace

core::Result<ServerOptions> parse_options(const std::vector<std::string>& args) {
  ServerOptions o;
  using Setter = std::function<core::Status(const std::string& flag, const std::string& value)>;
  // The setters keep references to fields of the local o, so they must not outlive this call. A
  // repeated flag overwrites the earlier value.
  auto text = [](std::string& target) -> Setter {
    return [&target](const std::string&, const std::string& value) -> core::Status {
      target = value;
      return {};
    };
  };
  auto optional_text = [](std::optional<std::string>& target) -> Setter {
    return [&target](const std::string&, const std::string& value) -> core::Status {
      target = value;
      return {};
    };
  };
  // Checks the value and then drops it, so a flag without effect still rejects nonsense: "auto",
  // "all" and -1 to 1048576 pass.
  Setter ignore_number = [](const std::string& flag, const std::string& value) -> core::Status {
    if (value == "auto" || value == "all") return {};
    TRY(number(flag, value, -1, 1 << 20));
    return {};
  };
  std::map<std::string, Setter> with_value = {
      {"-m", text(o.model_path)},
      {"--model", text(o.model_path)},
      {"--host", text(o.host)},
      {"--port", [&](const std::string& f, const std::string& v) -> core::Status {
         o.port = static_cast<uint16_t>(TRY(number(f, v, 0, 65535)));
         return {};
       }},
      {"-c", [&](const std::string& f, const std::string& v) -> core::Status {
         o.ctx_size = TRY(number(f, v, 0, 1 << 24));
         return {};
       }},
      {"-t", [&](const std::string& f, const std::string& v) -> core::Status {
         // Both -1 and 0 pass, and server_main turns either into the physical core count.
         o.threads = static_cast<int>(TRY(number(f, v, -1, 1024)));
         return {};
       }},
      {"-b", [&](const std::string& f, const std::string& v) -> core::Status {
         o.batch_size = TRY(number(f, v, 1, 1 << 20));
         return {};
       }},
      {"-ub", ignore_number},
      {"-ngl", ignore_number},
      {"-fa", [&](const std::string& f, const std::string& v) -> core::Status {
         if (v != "on" && v != "off" && v != "auto") return bad("The value '" + v + "' of " + f + " is not on, off or auto.");
         return {};
       }},
      {"-ctk", [&](const std::string& f, const std::string& v) -> core::Status {
         o.cache_k = TRY(cache_type(f, v, o.warnings));
         return {};
       }},
      {"-ctv", [&](const std::string& f, const std::string& v) -> core::Status {
         o.cache_v = TRY(cache_type(f, v, o.warnings));
         return {};
       }},
      {"--mmproj", optional_text(o.mmproj)},
      {"--image-min-tokens", ignore_number},
      {"--slot-save-path", optional_text(o.slot_save_path)},
      {"--pooling", [&](const std::string& f, const std::string& v) -> core::Status {
         o.pooling = pooling_from_name(v);
         if (!o.pooling) return bad("The value '" + v + "' of " + f + " is not a pooling type (none, mean, cls or last).");
         return {};
       }},
  };
  std::map<std::string, std::string> aliases = {
      {"--ctx-size", "-c"}, {"--threads", "-t"}, {"--batch-size", "-b"}, {"--ubatch-size", "-ub"},
      {"--n-gpu-layers", "-ngl"}, {"--gpu-layers", "-ngl"}, {"--flash-attn", "-fa"},
      {"--cache-type-k", "-ctk"}, {"--cache-type-v", "-ctv"}};
  std::map<std::string, std::function<void()>> switches = {
      {"--mlock", [&] { o.mlock = true; }},
      {"--no-mmap", [&] { o.no_mmap = true; }},
      {"--embeddings", [&] { o.embeddings = true; }},
      {"--embedding", [&] { o.embeddings = true; }},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inline_value;
    // Only arguments starting with "--" are split, at the first equals sign: "--port=8081" gives
    // "--port" and "8081", while "-c=4096" stays whole and ends as unknown.
    if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    if (auto alias = aliases.find(flag); alias != aliases.end()) flag = alias->second;
    // A switch given a value, such as "--mlock=1", skips this branch and is reported as unknown
    // below.
    if (auto sw = switches.find(flag); sw != switches.end() && !inline_value) {
      sw->second();
      continue;
    }
    auto setter = with_value.find(flag);
    if (setter == with_value.end()) return bad("Unknown argument: " + args[i]);
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) return bad("The argument " + args[i] + " needs a value.");
      // The next argument is taken whatever it looks like, so that "-t -1" works.
      value = args[++i];
    }
    // Without an inline value i now points at the value, so the flag is one back. Passing it as
    // typed makes errors name "--ctx-size" rather than "-c".
    TRY(setter->second(args[i - (inline_value ? 0 : 1)], value));
  }
  // Checked after the loop because -m may stand anywhere.
  if (o.model_path.empty()) return bad("No model given: pass the model file with -m PATH.");
  return o;
}

}  // namespace velto::engine_server
