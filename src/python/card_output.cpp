#include "python/card_output.h"

#include <algorithm>

#include "core/text.h"
#include "python/python_hosts.h"

namespace velto::python {
namespace {

constexpr std::string_view kScript = R"PY(import re, sys
def _say(line):
    try:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    except BaseException:
        pass
def _reason(error):
    try:
        return type(error).__name__ + ": " + re.sub(r"\s+", " ", str(error))
    except BaseException:
        return type(error).__name__
try:
    _say("RUN_VENV " + ("1" if sys.prefix != getattr(sys, "base_prefix", sys.prefix) else "0"))
except BaseException:
    pass
try:
    import torch
except BaseException as error:
    _say("RUN_FAIL import :: " + _reason(error))
    sys.exit(0)
try:
    _say("RUN_TORCH " + str(torch.__version__))
    _say("RUN_HIP " + str(getattr(torch.version, "hip", None)))
    _say("RUN_CUDA " + str(getattr(torch.version, "cuda", None)))
except BaseException as error:
    _say("RUN_NOTE version unavailable :: " + _reason(error))
try:
    _available = bool(torch.cuda.is_available())
except BaseException as error:
    _say("RUN_FAIL available :: " + _reason(error))
    sys.exit(0)
_say("RUN_AVAILABLE " + ("1" if _available else "0"))
if not _available:
    _say("RUN_DONE")
    sys.exit(0)
try:
    _say("RUN_ARCHS " + " ".join(torch.cuda.get_arch_list()))
except BaseException as error:
    _say("RUN_NOTE arch list unavailable :: " + _reason(error))
try:
    _props = torch.cuda.get_device_properties(0)
    _say("RUN_DEVICE " + str(getattr(_props, "gcnArchName", "") or _props.name))
except BaseException as error:
    _say("RUN_NOTE device properties unavailable :: " + _reason(error))
try:
    _say("RUN_TRY allocate")
    _one = torch.ones(1, device="cuda")
    _say("RUN_TRY compute")
    _sum = (_one + _one).sum()
    _say("RUN_MATH " + str(_sum))
except BaseException as error:
    _say("RUN_FAIL device :: " + _reason(error))
    sys.exit(0)
_say("RUN_DONE")
)PY";

std::string trimmed_rest(std::string_view line, std::string_view prefix) {
  return std::string(core::trim(line.substr(prefix.size())));
}

bool is_rx9000(std::string_view arch) { return arch == "gfx1200" || arch == "gfx1201"; }

std::string joined_card_lines(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

constexpr const char* kRx9000Warning =
    "Do not set HSA_OVERRIDE_GFX_VERSION on an RX 9000 card. It hands RDNA 3 code to an RDNA 4 chip, and the one "
    "report of it on this card ended in a hard reset.";

}  // namespace

std::string_view card_check_script() { return kScript; }

std::optional<std::string> smoke_progress_text(std::string_view line) {
  std::string_view text = core::trim(line);
  if (text == "RUN_TRY allocate") return "Putting a tensor on the card...";
  if (text == "RUN_TRY compute") return "Running one operation on the card...";
  if (text.starts_with("RUN_AVAILABLE ")) {
    return text.substr(14).starts_with("1") ? "torch reports a usable card."
                                            : "torch reports no usable card; ComfyUI will run on the processor.";
  }
  return std::nullopt;
}

CardOutput read_card_output(std::string_view stdout_text) {
  CardOutput output;
  size_t start = 0;
  while (start <= stdout_text.size()) {
    size_t end = stdout_text.find('\n', start);
    if (end == std::string_view::npos) end = stdout_text.size();
    std::string_view line = core::trim(stdout_text.substr(start, end - start));
    start = end + 1;
    if (line.size() < 8) continue;
    if (line.starts_with("RUN_TORCH ")) {
      output.torch_version = trimmed_rest(line, "RUN_TORCH ");
    } else if (line.starts_with("RUN_HIP ")) {
      std::string hip = trimmed_rest(line, "RUN_HIP ");
      output.hip_version = hip == "None" ? std::nullopt : std::optional(hip);
    } else if (line.starts_with("RUN_AVAILABLE ")) {
      output.available = trimmed_rest(line, "RUN_AVAILABLE ") == "1";
    } else if (line == "RUN_DONE") {
      output.done = true;
    } else if (line.starts_with("RUN_ARCHS ")) {
      output.archs.clear();
      std::string_view rest = line.substr(10);
      size_t at = 0;
      while (at < rest.size()) {
        size_t word_start = rest.find_first_not_of(" \t\r\v\f", at);
        if (word_start == std::string_view::npos) break;
        size_t word_end = std::min(rest.find_first_of(" \t\r\v\f", word_start), rest.size());
        output.archs.emplace_back(rest.substr(word_start, word_end - word_start));
        at = word_end;
      }
    } else if (line.starts_with("RUN_DEVICE ")) {
      std::string device = trimmed_rest(line, "RUN_DEVICE ");
      output.device = device.empty() ? std::nullopt : std::optional(device);
    } else if (line.starts_with("RUN_FAIL ") && !output.fail_stage) {
      std::string_view rest = line.substr(9);
      size_t separator = rest.find(" :: ");
      if (separator == std::string_view::npos) {
        output.fail_stage = std::string(core::trim(rest));
      } else {
        output.fail_stage = std::string(core::trim(rest.substr(0, separator)));
        output.fail_reason = std::string(core::trim(rest.substr(separator + 4)));
      }
    }
  }
  return output;
}

std::optional<std::string> gfx_arch_of(std::string_view device) {
  std::string_view arch = core::trim(device.substr(0, device.find(':')));
  if (arch.size() < 3 || !arch.starts_with("gfx")) return std::nullopt;
  return std::string(arch);
}

bool arch_in_list(const std::vector<std::string>& archs, std::string_view arch) {
  for (const auto& entry : archs) {
    if (core::trim(std::string_view(entry).substr(0, entry.find(':'))) == arch) return true;
  }
  return false;
}

std::string arch_sentence(std::string_view arch, const std::vector<std::string>& archs) {
  std::string name(arch);
  if (archs.empty()) {
    return "Your card reports itself as " + name + " and this PyTorch build does not say which architectures it carries.";
  }
  if (arch_in_list(archs, arch)) {
    return "Your card reports itself as " + name + " and this PyTorch build does carry it (" + joined_card_lines(archs, ", ") +
           "), so a missing architecture is not the reason.";
  }
  return "Your card reports itself as " + name + " and this PyTorch build carries " + joined_card_lines(archs, ", ") +
         " and not " + name + ".";
}

std::string rocm_index_text() {
  std::string text(kPytorchIndex);
  text.append("/whl/rocm7.2");
  return text;
}

std::string card_analysis(std::string_view arch, const std::vector<std::string>& archs, std::string_view reason,
                          const std::optional<std::string>& torch_version) {
  std::string text = arch_sentence(arch, archs);
  std::string lower = core::to_lower_ascii(reason);
  auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  if (has("nobinaryforgpu") || has("no kernel image") || has("invaliddevicefunction") ||
      has("invalid device function") || has("not compiled with cuda enabled")) {
    text.append(" That is what this error means: the build has no code for this card. The ROCm index that carries "
                "RDNA and CDNA targets is ");
    text.append(rocm_index_text()).append(".");
  } else if (has("hiperrorinvalidvalue") || has("invalid argument")) {
    text += " This error is not a missing architecture. HIP returns it for a bad launch, and on RDNA 4 it has also "
            "come from a kernel that exists and is empty. Two things have fixed exactly this on an RX 9070 XT: start "
            "ComfyUI with --disable-smart-memory, and leave the attention setting on the PyTorch one rather than split "
            "attention.";
    if (torch_version && is_rx9000(arch) && torch_version->find("+rocm7.12") != std::string::npos) {
      text.append(" The build installed here is torch ").append(*torch_version);
      text.append(", and ROCm 7.12 ships a kernel for ").append(arch);
      text.append(" that is registered and empty (ROCm/TheRock issue 5284). torch 2.11.0+rocm7.13.0 is the first "
                  "build without it.");
    }
  }
  if (is_rx9000(arch)) text.append(" ").append(kRx9000Warning);
  text += " Settings, Hardware, ComfyUI GPU set to Force CPU renders on the processor in the meantime.";
  return text;
}

namespace {
CardVerdict final_text(std::string text) { return {std::move(text), false, {}}; }
}  // namespace

CardVerdict decide_card_check(const CheckRun& run, const CardOutput& output) {
  if (run.start_error) return final_text("The rebuilt environment's Python could not be started: " + *run.start_error);
  if (run.timed_out) {
    return final_text(
        "The check that the card really works did not finish in time. Start ComfyUI from Settings and read the output "
        "panel.");
  }
  if (output.fail_stage == "import") {
    return final_text("torch is installed but will not import, so ComfyUI cannot start.\n\n" + output.fail_reason);
  }
  if (output.fail_stage) {
    std::string headline = "torch found the card and then the first call to it failed.\n\n" + output.fail_reason;
    if (auto arch = gfx_arch_of(output.device.value_or(""))) {
      headline.append("\n\n").append(card_analysis(*arch, output.archs, output.fail_reason, output.torch_version));
    }
    return final_text(std::move(headline));
  }
  if (!output.done) {
    return final_text(
        "The check that the card really works did not finish, so Velto AI cannot say this environment starts. Run "
        "Repair environment again, and if it stops here a second time, send the log from this panel.");
  }
  if (!output.available) {
    return {std::nullopt, true,
            "torch in this environment reports no usable card, so ComfyUI will render on the processor. That is slow "
            "but it works."};
  }
  auto arch = gfx_arch_of(output.device.value_or(""));
  if (arch && !output.archs.empty() && !arch_in_list(output.archs, *arch)) {
    std::string text = arch_sentence(*arch, output.archs);
    text.append(" One tensor reached the card anyway, but a render needs kernels this build does not have. The ROCm "
                "index that carries them is ");
    text.append(rocm_index_text()).append(".");
    if (is_rx9000(*arch)) text.append(" ").append(kRx9000Warning);
    return final_text(std::move(text));
  }
  return {std::nullopt, false,
          output.torch_version ? "The card answered and ran one operation (torch " + *output.torch_version + ")."
                               : "The card answered and ran one operation."};
}

}  // namespace velto::python
