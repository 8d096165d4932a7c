// Pure rules of the engine supervision, as tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/command_args.h"
#include "core/text.h"
#include "engine/engine_args.h"
#include "engine/engine_key.h"
#include "engine/engine_start.h"
#include "engine/engine_tuning.h"
#include "engine/kv_slots.h"
#include "engine/launch_diagnosis.h"
#include "engine/launch_text.h"
#include "engine/plan_start.h"
#include "engine/sanity_judge.h"
#include "engine/server_stop.h"
#include "support/temp_env.h"

namespace velto::engine {
namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

// Pins down the decisions behind an engine launch by feeding small inputs to functions that need
// no running engine. They follow the course of a start: reading the tuning, checking the file,
// planning layers against free memory, building the argument list, then diagnosing a failed launch
// or judging the first answer. The expected values sit on both sides of each limit, so a shifted
// threshold or a reordered rule breaks a row. User-facing messages are compared by their text,
// which makes the wording part of what is fixed here.
TEST(EngineTuningReader, ReadsObjectsAndArraysAndRefusesBadMembers) {
  // An unknown member is ignored, and a member left out keeps its default, as cache_type_k does
  // below.
  auto object = read_engine_tuning(json{{"ctx", 4096}, {"flashAttn", "on"}, {"gpuLayers", 0},
                                        {"noMmap", true}, {"unknown", 5}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->ctx, 4096u);
  EXPECT_EQ(object->flash_attn, "on");
  // Zero is a real choice, processor only, and must stay distinct from the default -1, which
  // leaves the count automatic.
  EXPECT_EQ(object->gpu_layers, 0);
  EXPECT_TRUE(object->no_mmap);
  EXPECT_EQ(object->cache_type_k, "f16");

  // An array is read by position: context, flash attention, then the key cache type. A short one
  // is accepted and the remaining members keep their defaults.
  auto array = read_engine_tuning(json::array({2048, "off", "q8_0"}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->ctx, 2048u);
  EXPECT_EQ(array->cache_type_k, "q8_0");
  EXPECT_EQ(array->cache_type_v, "f16");
  EXPECT_EQ(array->gpu_layers, -1);

  struct Bad {
    json value;
    std::string reason_part;
  };
  // The numeric rows sit just past the type limits: 4294967296 is 2^32, one more than a 32-bit
  // unsigned context holds, and 2147483648 is 2^31, one more than a signed thread count holds.
  // Null is refused rather than read as "use the default". The tuning has eight members, so nine
  // elements are one too many.
  for (const auto& bad : std::vector<Bad>{
           {json{{"ctx", -1}}, "invalid value"},
           {json{{"ctx", 1.5}}, "floating point"},
           {json{{"ctx", 4294967296ULL}}, "invalid value"},
           {json{{"threads", 2147483648LL}}, "invalid value"},
           {json{{"flashAttn", nullptr}}, "null"},
           {json{{"mlock", "yes"}}, "expected a boolean"},
           {json::array({1, 2, 3, 4, 5, 6, 7, 8, 9}), "invalid length 9"},
           {json("tuning"), "invalid type"}}) {
    auto read = read_engine_tuning(bad.value);
    ASSERT_FALSE(read) << bad.value.dump();
    EXPECT_NE(read.error().find(bad.reason_part), std::string::npos) << read.error();
  }
}

TEST(EngineArgs, BuildsTheListInItsFixedOrder) {
  EngineTuning defaults;
  // Options left at their defaults stay off the command line. Context and layers are written
  // regardless, with 999 standing for an automatic count that no plan has narrowed.
  EXPECT_EQ(engine_args("/m/a.gguf", defaults, 8127, std::nullopt, std::nullopt, std::nullopt),
            (Args{"-m", "/m/a.gguf", "--host", "127.0.0.1", "--port", "8127", "--ctx-size", "8192",
                  "-ngl", "999"}));

  EngineTuning full;
  // A context of zero is replaced by 8192 in the expected list.
  full.ctx = 0;
  full.flash_attn = "off";
  full.cache_type_k = "q8_0";
  full.cache_type_v = "bf16";
  full.threads = 6;
  full.gpu_layers = 40;
  full.mlock = true;
  full.no_mmap = true;
  // The caller's 40 layers win over the planned 12. The minimum image token option appears here
  // because the file name is a Qwen VL one and an image part is given.
  EXPECT_EQ(engine_args("/m/Qwen2.5-VL-7B.gguf", full, 8129, "/kv", "/m/p.gguf", 12),
            (Args{"-m", "/m/Qwen2.5-VL-7B.gguf", "--host", "127.0.0.1", "--port", "8129",
                  "--ctx-size", "8192", "-ngl", "40", "-fa", "off", "-ctk", "q8_0", "-ctv", "bf16",
                  "-t", "6", "--mlock", "--no-mmap", "--mmproj", "/m/p.gguf",
                  "--image-min-tokens", "1024", "--slot-save-path", "/kv"}));

  struct Case {
    EngineTuning tuning;
    std::optional<uint32_t> planned;
    std::string model;
    Args expected_tail;
  };
  // None of these three settings may add an option: "On" is not the accepted spelling, f16 is the
  // default cache type, and zero threads means no choice.
  EngineTuning on_caps;
  on_caps.flash_attn = "On";
  on_caps.cache_type_k = "f16";
  on_caps.threads = 0;
  EngineTuning cpu;
  cpu.gpu_layers = 0;
  // A plan of 998 is written as "auto", a smaller one as its number, and an explicit zero beats
  // the plan. In the last row "qwen" is just a folder name, so the image token option must not
  // follow "--mmproj".
  for (const auto& c : std::vector<Case>{
           {defaults, 998, "/m/a.gguf", {"-ngl", "auto"}},
           {defaults, 12, "/m/a.gguf", {"-ngl", "12"}},
           {cpu, 12, "/m/a.gguf", {"-ngl", "0"}},
           {on_caps, std::nullopt, "/m/a.gguf", {"-ngl", "999"}},
           {defaults, std::nullopt, "/qwen/gemma-3-4b.gguf", {"--mmproj", "/p.gguf"}}}) {
    auto args = engine_args(c.model, c.tuning, 8127, std::nullopt,
                            c.model.find("gemma") != std::string::npos ? std::optional<std::string>("/p.gguf")
                                                                        : std::nullopt,
                            c.planned);
    // The tail is cut to the expected length. As it reaches the end of the list, an extra trailing
    // option would shift it and fail the row.
    Args tail(args.end() - static_cast<long>(c.expected_tail.size()), args.end());
    EXPECT_EQ(tail, c.expected_tail) << c.model;
  }
}

TEST(EngineArgs, PortsBudgetAndLayerReaders) {
  auto ports = engine_port_candidates(8127);
  // The requested port plus the twenty from 8129 to 8148. Port 8128 is skipped because the embed
  // server uses it by default.
  ASSERT_EQ(ports.size(), 21u);
  EXPECT_EQ(ports.front(), 8127);
  EXPECT_EQ(ports[1], 8129);
  EXPECT_EQ(ports.back(), 8148);
  // Asking for 8128 itself is honoured: the skip applies to the fallbacks.
  EXPECT_EQ(engine_port_candidates(8128).front(), 8128);
  EXPECT_EQ(engine_port_candidates(8128)[1], 8129);
  // The list ends at 65535 instead of wrapping round to port 0, so a high start gives fewer
  // candidates.
  EXPECT_EQ(engine_port_candidates(65530), (std::vector<uint16_t>{65530, 65531, 65532, 65533, 65534, 65535}));
  EXPECT_EQ(engine_port_candidates(65535), (std::vector<uint16_t>{65535}));

  velto::test::TempEnv env;
  // The file is grown by resize instead of being written, so a file system with sparse files needs
  // hardly any disk for the 136 GiB case.
  auto sized = [&](uint64_t bytes) {
    auto path = env.root() / ("m" + std::to_string(bytes));
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
    return path.string();
  };
  EXPECT_EQ(engine_health_budget((env.root() / "missing").string()), 60u);
  // The budget is 60 seconds plus 4 for each full GiB. One byte under a GiB adds nothing, 4.5 GiB
  // counts as 4 and gives 60 + 16 = 76, and 136 GiB would give 604 but is capped at 600. A missing
  // file gets the base value.
  EXPECT_EQ(engine_health_budget(sized(1073741823)), 60u);
  EXPECT_EQ(engine_health_budget(sized(1073741824)), 64u);
  EXPECT_EQ(engine_health_budget(sized(4831838208)), 76u);  // 4.5 GiB
  EXPECT_EQ(engine_health_budget(sized(146028888064)), 600u);

  struct LayerCase {
    Args args;
    std::optional<uint32_t> layers;
  };
  // "auto" reads back as 998, the reverse of what engine_args writes. A leading plus is accepted,
  // but a plus alone, an option without a value and a number past 32 bits give no count.
  for (const auto& c : std::vector<LayerCase>{{{"-m", "a", "-ngl", "auto"}, 998},
                                              {{"-ngl", "+7"}, 7},
                                              {{"-m", "a", "-ngl"}, std::nullopt},
                                              {{"-ngl", "x1"}, std::nullopt},
                                              {{"-ngl", "+"}, std::nullopt},
                                              {{"-ngl", "4294967296"}, std::nullopt},
                                              {{"-m", "a"}, std::nullopt}}) {
    EXPECT_EQ(args_gpu_layers(c.args), c.layers) << c.args.back();
  }
  // The option goes together with its value and the rest keeps its order. Without a value there is
  // no pair to remove, so the list comes back unchanged.
  EXPECT_EQ(args_without_gpu_layers({"-m", "a", "-ngl", "20", "-fa", "on"}), (Args{"-m", "a", "-fa", "on"}));
  EXPECT_EQ(args_without_gpu_layers({"-m", "a", "-ngl"}), (Args{"-m", "a", "-ngl"}));

  struct StatusCase {
    std::string value;
    std::optional<uint32_t> layers;
  };
  // Status shows a definite count or nothing. The values 999, 998 and "auto" don't say how many
  // layers ended up on the card.
  for (const auto& c : std::vector<StatusCase>{{"999", std::nullopt}, {"998", std::nullopt},
                                               {"auto", std::nullopt}, {"20", 20}, {"+20", 20},
                                               {"-1", std::nullopt}}) {
    EXPECT_EQ(status_gpu_layers({"-m", "a", "-ngl", c.value}), c.layers) << c.value;
  }
}

TEST(LaunchText, TailAndQuotedCommandLine) {
  // Lines are trimmed and blank ones dropped before the tail is taken, so empty output lines don't
  // use up its length.
  EXPECT_EQ(output_tail("a\n\n  b \r\n"), "a\nb");
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\n";
  auto tail = output_tail(twenty);
  // Of twenty lines, 9 to 20 remain, which makes the limit twelve.
  EXPECT_EQ(tail.substr(0, 7), "line 9\n");
  EXPECT_EQ(tail.substr(tail.size() - 7), "line 20");

  // Quotes go round an argument with a space, an empty one, which would otherwise vanish from the
  // text, and one with a no-break space, which looks like a plain one.
  EXPECT_EQ(engine_command_text("/opt/kh-llama-server", {"-m", "/my models/a.gguf", "", "x\u00a0y"}),
            "/opt/kh-llama-server -m \"/my models/a.gguf\" \"\" \"x\u00a0y\"");
  // Counts UTF-16 units, not bytes or characters: 1 for the letter, 1 for the accented letter and
  // 2 for the emoji's surrogate pair.
  EXPECT_EQ(utf16_len("a\u00e9\U0001F600"), 4u);
}

TEST(EngineKeyUrls, LocalhostUrlsOfOurPorts) {
  struct Case {
    std::string url;
    std::vector<uint16_t> ports;
    bool key;
  };
  const std::vector<uint16_t> engine = {8127};
  // A match needs plain http, a loopback host and a listed port. The whole 127.x.x.x range and
  // [::1] count as loopback, while "localhost." with its trailing dot doesn't. A URL without a
  // port means 80, so it matches when 80 is listed, and an empty list matches nothing.
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:8127/v1/chat/completions", engine, true},
           {"http://localhost:8127", engine, true},
           {"http://LOCALHOST:8127/x", engine, true},
           {"http://127.9.8.7:8127/", engine, true},
           {"http://[::1]:8127/health", engine, true},
           {"https://127.0.0.1:8127/", engine, false},
           {"http://127.0.0.1:8128/", engine, false},
           {"http://localhost.:8127/", engine, false},
           {"http://128.0.0.1:8127/", engine, false},
           {"http://127.0.0.1/", engine, false},
           {"http://127.0.0.1/", {80}, true},
           {"not a url", engine, false},
           {"http://127.0.0.1:8127/", {}, false}}) {
    EXPECT_EQ(is_localhost_url(c.url, c.ports), c.key) << c.url;
  }
  EXPECT_EQ(engine_api_key().size(), 64u);
  // The key is made once and then repeated; a fresh one per call would no longer match the one a
  // running engine was given.
  EXPECT_EQ(engine_api_key(), engine_api_key());
  EXPECT_EQ(engine_api_key().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(StartPlanning, VramLinesAndTheLayerPlan) {
  struct Line {
    std::string text;
    std::optional<std::pair<uint64_t, uint64_t>> reading;
  };
  // A line is free memory, then total. Spaces, a leading plus and further fields are tolerated. No
  // reading results from 0 of 0, more free than total, a missing field, a negative number or one
  // too large for 64 bits.
  for (const auto& c : std::vector<Line>{{"1000, 8000", std::pair<uint64_t, uint64_t>{1000, 8000}},
                                         {" +7000 ,24000, extra", std::pair<uint64_t, uint64_t>{7000, 24000}},
                                         {"0, 0", std::nullopt},
                                         {"9000, 8000", std::nullopt},
                                         {"+, 8000", std::nullopt},
                                         {"-1, 8000", std::nullopt},
                                         {"8000", std::nullopt},
                                         {"99999999999999999999, 1", std::nullopt}}) {
    EXPECT_EQ(parse_vram_line(c.text), c.reading) << c.text;
  }

  constexpr uint64_t MiB = 1048576;
  VramReading free4096{VramReading::Source::kNvidiaSmi, 4096 * MiB};
  // Each layer costs 4096 / 32 = 128 MiB of weights plus 32 MiB of cache, so 160. The full need is
  // 32 * 160 + 512 = 5632 MiB. With 4096 free, 4096 - 512 = 3584 remain, and 3584 / 160 = 22.4 is
  // rounded down to 22.
  auto worked = plan_layers(free4096, 32, 4096 * MiB, 0, 8192);
  EXPECT_EQ(worked.planned_layers, 22u);
  EXPECT_TRUE(worked.keep_image_part);
  EXPECT_EQ(worked.note,
            "the model and its cache need about 5632 MiB but 4096 MiB are free, so 22 of 32 layers "
            "the GGUF header names go on the card, at about 160 MiB per layer and 512 MiB held "
            "back for the driver and the compute buffers");

  auto roomy = plan_layers({VramReading::Source::kNvidiaSmi, 6000 * MiB}, 32, 4096 * MiB, 0, 8192);
  // An empty plan means every layer is requested, not zero layers.
  EXPECT_EQ(roomy.planned_layers, std::nullopt);
  EXPECT_EQ(roomy.note, "the model and its cache need about 5632 MiB and 6000 MiB are free, so every layer is requested");

  // After the model's 5632 MiB, 368 of the 6000 are left, less than the 900 for images. The image
  // part is given up so that the layers can stay on the card.
  auto image_left_out =
      plan_layers({VramReading::Source::kNvidiaSmi, 6000 * MiB}, 32, 4096 * MiB, 900 * MiB, 8192);
  EXPECT_EQ(image_left_out.planned_layers, std::nullopt);
  EXPECT_FALSE(image_left_out.keep_image_part);
  EXPECT_EQ(image_left_out.note,
            "the model and its cache need about 5632 MiB and 6000 MiB are free, so every layer is "
            "requested, but the image part needs 900 MiB more than that leaves, so the model is "
            "loaded without image input");

  // 2000 - 512 leaves 1488 MiB, less than the 1600 of the image part by itself, so moving layers
  // off the card could not make room for it.
  auto image_too_big =
      plan_layers({VramReading::Source::kNvidiaSmi, 2000 * MiB}, 32, 4096 * MiB, 1600 * MiB, 8192);
  EXPECT_FALSE(image_too_big.keep_image_part);
  EXPECT_TRUE(image_too_big.note.ends_with(
      ", and without image input because the image part of 1600 MiB does not fit at all"));

  // Without a block count the cost per layer can't be derived from the header, so 16 layers are
  // assumed. A count of zero takes the same path, which also keeps it from becoming a divisor.
  auto assumed = plan_layers(free4096, std::nullopt, 4096 * MiB, 0, 8192);
  EXPECT_NE(assumed.note.find(" of 16 layers assumed, because the GGUF header carries no block count"),
            std::string::npos);
  EXPECT_EQ(plan_layers(free4096, 0, 4096 * MiB, 0, 8192).note, assumed.note);

  // A default reading has no source. Nothing is cut on a guess: all layers are requested and the
  // image part stays.
  auto unmeasured = plan_layers({}, 32, 4096 * MiB, 900 * MiB, 8192);
  EXPECT_EQ(unmeasured.planned_layers, std::nullopt);
  EXPECT_TRUE(unmeasured.keep_image_part);
  EXPECT_EQ(unmeasured.note,
            "no probe measured graphics memory on this machine, so every layer is requested exactly as before");
}

TEST(Diagnosis, RulesInOrderWithTheOutputTail) {
  const std::optional<std::filesystem::path> none;
  // A default CpuFeatures reports nothing missing; the copies below each clear one more flag.
  CpuFeatures all;
  CpuFeatures no_avx2 = all;
  no_avx2.avx2 = false;
  CpuFeatures no_avx2_fma = no_avx2;
  no_avx2_fma.fma = false;

  // The failure also has other_server set, so the row proves that the illegal-instruction rule is
  // asked before the port rule.
  LaunchFailure sigill{.detail = "", .exit_code = std::nullopt, .signal = 4, .exited = true, .other_server = true};
  auto text = diagnose_engine_failure(sigill, 8127, 60, false, none, no_avx2);
  EXPECT_TRUE(text.starts_with("The Velto Engine exited immediately with an illegal-instruction fault. "
                               "This CPU is missing the AVX2 instruction set the loaded CPU module needs."));
  EXPECT_NE(text.find("folder has none of the separate CPU builds"), std::string::npos);
  // With no captured output there is no tail, and so no blank line before one.
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_NE(diagnose_engine_failure(sigill, 8127, 60, false, none, no_avx2_fma)
                .find("This CPU is missing these instruction sets: AVX2, FMA the loaded CPU module needs."),
            std::string::npos);
  // Windows reports the same fault as an exit code instead of a signal. As no checked feature is
  // missing, the text stays general and names none.
  LaunchFailure windows_code{.detail = "", .exit_code = kWindowsIllegalInstruction, .signal = std::nullopt,
                             .exited = true, .other_server = false};
  EXPECT_NE(diagnose_engine_failure(windows_code, 8127, 60, false, none, all)
                .find("This CPU is missing an instruction set the loaded CPU module needs."),
            std::string::npos);

  velto::test::TempEnv env;
  // Three names carry the CPU build prefix. The base library doesn't and must not be counted.
  for (const char* name : {"libggml-cpu-haswell.so", "libggml-cpu-sandybridge.so", "libggml-cpu-x64.so",
                           "libggml-base.so"}) {
    std::ofstream(env.root() / name).close();
  }
  EXPECT_NE(diagnose_engine_failure(sigill, 8127, 60, false, env.root(), all)
                .find("The engine's own folder holds 3 of the separate CPU builds"),
            std::string::npos);

  auto failure = [](std::string detail, bool exited = true) {
    LaunchFailure f;
    f.detail = std::move(detail);
    f.exited = exited;
    return f;
  };
  const std::string long_dir(300, 'd');
  struct Case {
    LaunchFailure failure;
    bool cpu_tried;
    std::optional<std::filesystem::path> backend;
    std::string starts;
    std::string holds;
  };
  LaunchFailure other = failure("");
  other.other_server = true;
  // Several rows hold two clues to fix which rule wins: a failed bind beats a CUDA error, and an
  // unreadable GGUF beats a failed GPU allocation. Clues must share a line: "WSA error 10048 on
  // the socket" counts as a port problem, while "error 10048" with "bind failed" on the next line
  // does not. The graphics hint is dropped once the CPU was tried too, since that attempt failed
  // without the card.
  for (const auto& c : std::vector<Case>{
           {other, false, none, "Port 8127 answers health checks, but the engine this app just started exited immediately.", ""},
           {failure("ggml_cuda: CUDA error: out of memory"), false, std::filesystem::path("/" + long_dir),
            "The Velto Engine started and exited again before it could serve on port 8127. It was tried twice. "
            "This looks like a graphics-card problem.", "\n\nggml_cuda: CUDA error: out of memory"},
           {failure("ggml_cuda: CUDA error: out of memory"), true, none,
            "The Velto Engine exited before serving on port 8127. Tried with GPU offload and again on CPU. "
            "Reinstall Velto AI if this keeps happening", "full command line of both attempts"},
           {failure("CUDA error: out of memory\ncouldn't bind HTTP server socket"), false, none,
            "The Velto Engine could not open port 8127.", ""},
           {failure("WSA error 10048 on the socket"), false, none, "The Velto Engine could not open port 8127.", ""},
           {failure("error 10048\nbind failed"), false, none,
            "The Velto Engine started and exited again before it could serve on port 8127. It was tried twice. "
            "Reinstall", ""},
           {failure("./kh-llama-server: error while loading shared libraries: libfoo.so.1: cannot open shared object file"),
            false, std::filesystem::path("/" + long_dir),
            "The Velto Engine started and exited again before it could serve on port 8127. It was tried twice. "
            "A system library the Velto Engine needs is missing on this machine: libfoo.so.1. Install the package",
            ""},
           {failure("llama_model_load: error loading model: failed to load model"), false, none, "",
            " The engine could not read the model file."},
           {failure("cuda: failed to allocate\ngguf_init_from_file: invalid magic"), false, none, "",
            " The engine could not read the model file."},
           {failure("still loading", false), false, none,
            "The Velto Engine did not become healthy on port 8127 within 60s (the budget scales with model size, "
            "and huge GGUFs can take minutes on a cold first load).\n\nstill loading", ""},
           {failure("", false), false, none,
            "The Velto Engine did not become healthy on port 8127 within 60s (the budget scales with model size, "
            "and huge GGUFs can take minutes on a cold first load).", ""}}) {
    auto answer = diagnose_engine_failure(c.failure, 8127, 60, c.cpu_tried, c.backend, all);
    EXPECT_TRUE(answer.starts_with(c.starts)) << answer;
    // An empty string is found in any text, so rows that leave starts or holds empty skip that
    // half of the check.
    EXPECT_NE(answer.find(c.holds), std::string::npos) << answer;
    // Two rows pass a folder name of 300 characters, and even those must not bring up the
    // path-length advice here.
    EXPECT_EQ(answer.find("longer than Windows allows"), std::string::npos) << answer;
  }
  // The table compares the beginning, which would not notice an empty tail paragraph, so its
  // absence is checked separately.
  EXPECT_EQ(diagnose_engine_failure(failure("", false), 8127, 60, false, none, all).find("\n\n"),
            std::string::npos);
}

TEST(Diagnosis, Matchers) {
  EXPECT_TRUE(is_image_part_failure("clip_model_load: mmproj failed to load"));
  // The part's name and the error stand on different lines, so the failure is not blamed on the
  // image part.
  EXPECT_FALSE(is_image_part_failure("mmproj loaded\nerror somewhere else"));
  EXPECT_TRUE(is_gguf_failure("failed to open GGUF file"));
  EXPECT_FALSE(is_gguf_failure("failed to load model"));
  // Running out of memory without a graphics API being named may just as well concern main memory.
  EXPECT_FALSE(is_gpu_failure("out of memory"));
  EXPECT_TRUE(is_gpu_failure("Vulkan: failed to allocate buffer"));
  // The search ignores case, and the name runs from after the phrase to the next colon with its
  // spaces trimmed. If nothing remains, as in the next check, there is no result.
  EXPECT_EQ(missing_shared_library("x\n/bin/e: ERROR WHILE LOADING SHARED LIBRARIES:  libcuda.so.1 : cannot open"),
            "libcuda.so.1");
  EXPECT_EQ(missing_shared_library("error while loading shared libraries: :"), std::nullopt);
}

TEST(SanityJudge, VerdictsOnTheEdgeCases) {
  std::string latin40 = "the boats came home and the harbour was ";  // 32 letters
  latin40 += "quietagain";
  struct Case {
    std::string content;
    SanityVerdict verdict;
  };
  // The separator goes between pieces, not after the last, so a repeated word gets no stray space.
  auto repeat = [](const std::string& piece, int times, const std::string& sep = "") {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? sep : "") + piece;
    return out;
  };
  // Order matters: twenty question marks are also one repeated character but get the more specific
  // verdict. Length is counted without spaces, so "Boats came home." has 14 and is too short. In
  // "abcd" plus 24 x, one character makes up 24 of 28. Eight repeats of a word are garbled, seven
  // are not. Three Cyrillic letters beside 42 Latin ones count as a second alphabet, a single one
  // does not.
  for (const auto& c : std::vector<Case>{
           {"", SanityVerdict::kTooShort},
           {"  \n ", SanityVerdict::kTooShort},
           {"Boats came home.", SanityVerdict::kTooShort},  // 14 non-space characters
           {repeat("?", 20), SanityVerdict::kQuestionMarks},
           {"abc \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD defghijklmnop", SanityVerdict::kReplacementChars},
           {repeat("#", 20), SanityVerdict::kOneCharacter},
           {"abcd" + repeat("x", 24), SanityVerdict::kOneCharacter},
           {"123456789012345678901234567890", SanityVerdict::kNoLetters},
           {"the boats " + repeat("sea", 8, " ") + " came home", SanityVerdict::kOneWord},
           {"the boats " + repeat("sea", 7, " ") + " came home", SanityVerdict::kReadable},
           {latin40 + " \u0436\u0438\u0437", SanityVerdict::kSeveralAlphabets},
           {latin40 + " \u0436", SanityVerdict::kReadable},
           {"The boats came back in the afternoon with the catch.", SanityVerdict::kReadable}}) {
    EXPECT_EQ(judge_answer(c.content), c.verdict) << c.content;
  }
  EXPECT_EQ(verdict_label(SanityVerdict::kTooShort, true), "too short to judge (still inside a <think> block)");
  EXPECT_EQ(verdict_label(SanityVerdict::kSeveralAlphabets, false), "garbled: several alphabets at once");
  EXPECT_EQ(max_word_run(""), 0u);
  // The longest run of one word counts, not the first: "a" runs twice, then "b" three times.
  EXPECT_EQ(max_word_run("a a b b b"), 3u);

  EXPECT_EQ(matrix_cores_report("load\nggml: matrix cores: none | x\nCUDA1 matrix cores: NONE\n"), MatrixCores::kNone);
  // One device with matrix cores outweighs another that reports none. No report at all is a third
  // answer, kept apart from "none".
  EXPECT_EQ(matrix_cores_report("matrix cores: none\nmatrix cores: KHR_coopmat\n"), MatrixCores::kPresent);
  EXPECT_EQ(matrix_cores_report("nothing about it"), MatrixCores::kNotReported);
}

TEST(StartChecks, GgufMarkerVersionsAndTheBroughtBackParagraph) {
  velto::test::TempEnv env;
  auto file = [&](const std::string& name, const std::string& bytes) {
    auto path = env.root() / name;
    // Binary mode writes the bytes unchanged, without newline translation.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  };
  // Builds the four marker letters and a little-endian 32-bit version. The zeros are appended by
  // count because a literal would end at the first one.
  auto version = [](uint8_t v) { return std::string("GGUF") + std::string(1, static_cast<char>(v)) + std::string(3, '\0'); };
  EXPECT_TRUE(check_gguf_file(file("v1.gguf", version(1)), "The model file"));
  EXPECT_TRUE(check_gguf_file(file("v16.gguf", version(16)), "The model file"));
  // A file too short to hold marker and version passes, and so does a missing one. Passing this
  // check therefore doesn't prove that the file exists; the start reports that separately.
  EXPECT_TRUE(check_gguf_file(file("short.gguf", "GGU"), "The model file"));
  EXPECT_TRUE(check_gguf_file((env.root() / "missing.gguf").string(), "The model file"));
  EXPECT_EQ(
      check_gguf_file(file("v0.gguf", version(0)), "The model file").error().message,
      "The model file \"v0.gguf\" carries a GGUF version of 0, which is not a version at all. The file is "
      "damaged, most likely a download that did not finish. Open Models, Get new and download it again.");
  // Version 16 passed above, so 17 is the first one refused.
  EXPECT_NE(
      check_gguf_file(file("v17.gguf", version(17)), "The model file").error().message.find("version of 17,"),
      std::string::npos);
  // The second argument opens the sentence, so one check serves both the model and its vision
  // file.
  EXPECT_EQ(
      check_gguf_file(file("p.gguf", "<html>.."), "The vision file next to this model").error().message,
      "The vision file next to this model \"p.gguf\" does not start with the GGUF marker, so it is not a "
      "GGUF at all. Open Models, Get new and download it again.");

  // The sentence is inserted at the blank line, ahead of the engine's output. A message without
  // one gets it at the end.
  EXPECT_EQ(with_brought_back_sentence("First.\n\nTail"),
            "First.\n\nThe model that was serving before is running again.\n\nTail");
  EXPECT_EQ(with_brought_back_sentence("Only."), "Only.\n\nThe model that was serving before is running again.");
}

TEST(KvSlots, SlotChoiceAndImagePartOptions) {
  // The id of the slot with the most prompt tokens is returned. On a tie the earlier slot stays,
  // because a later one has to be strictly larger.
  EXPECT_EQ(busiest_slot(json::parse(R"([{"id":0,"n_prompt_tokens":10},{"id":1,"n_prompt_tokens":250}])")), 1u);
  EXPECT_EQ(busiest_slot(json::parse(R"([{"id":0,"n_prompt_tokens":10},{"id":1,"n_prompt_tokens":10}])")), 0u);
  // A negative count never beats the start value -1; a fraction counts as 0.
  EXPECT_EQ(busiest_slot(json::parse(R"([{"id":3,"n_prompt_tokens":-5},{"id":4,"n_prompt_tokens":1.5}])")), 4u);
  // Anything but a filled array falls back to slot 0, so the id inside the bare object is not
  // used.
  EXPECT_EQ(busiest_slot(json::parse(R"({"id":3})")), 0u);
  EXPECT_EQ(busiest_slot(json::parse(R"([])")), 0u);
  // The long options count by themselves or with a value joined by "=".
  for (const char* yes : {"-mm", "-mmu", "--mmproj", "--mmproj=/p.gguf", "--mmproj-url=http://x"}) {
    EXPECT_TRUE(is_image_part_option(yes)) << yes;
  }
  // A longer name with the same beginning is a different option, and a path containing "mmproj" is
  // a value. A bare prefix or substring test would wrongly accept one of them.
  for (const char* no : {"--mmprojx", "-m", "/m/mmproj.gguf", "--image-min-tokens"}) {
    EXPECT_FALSE(is_image_part_option(no)) << no;
  }
}

}  // namespace
}  // namespace velto::engine
