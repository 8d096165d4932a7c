#include "engine_fixture.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/logging.h"
#include "engine/launch_program.h"
#include "engine/launch_wait.h"
#include "backends/memory_release.h"
#include "engine/memory_handoff.h"

namespace velto::test {
namespace {

// Runs before main: a network namespace of our own with loopback up, so the
// engine's fixed ports never meet another test program's.
bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

const bool private_network = enter_private_network();

std::vector<nlohmann::json> read_records(const std::filesystem::path& model, const std::string& event) {
  std::vector<nlohmann::json> out;
  std::ifstream in(model.string() + ".record.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.value("event", "") == event) out.push_back(entry);
  }
  return out;
}

}  // namespace

bool in_private_network() { return private_network; }

void EngineTest::SetUp() {
  env = std::make_unique<TempEnv>();
  root = env->root();
  resources = root / "resources";
  models = root / "data" / "Velto AI" / "models";
  std::filesystem::create_directories(resources);
  std::filesystem::create_directories(models);
  std::filesystem::create_symlink(ENGINE_STANDIN, resources / "kh-llama-server");
  engine::set_engine_locations({.exe_dir = resources, .program_dir = resources, .data_dir = {}, .build_tree = false});
  // As the application connects it at start-up: the engine's start asks the
  // other servers to give their memory back.
  engine::set_memory_handoff(&backends::hand_off_memory);

  // Stand-in graphics tools first on PATH: nvidia-smi answers from the files
  // set_nvidia_smi and set_detected_total_mib write beside it (no file: the
  // tool fails), and rocm-smi always fails, so the machine's own tools never
  // take part.
  tools = root / "tools";
  std::filesystem::create_directories(tools);
  write_executable(tools / "nvidia-smi",
                   "dir=$(dirname \"$0\")\n"
                   "case \"$1\" in\n"
                   "  --query-gpu=memory.free,memory.total) answer=\"$dir/nvidia-smi.free\" ;;\n"
                   "  --query-gpu=index,name,memory.total) answer=\"$dir/nvidia-smi.cards\" ;;\n"
                   "  *) exit 1 ;;\n"
                   "esac\n"
                   "[ -f \"$answer\" ] || exit 1\n"
                   "cat \"$answer\"");
  write_executable(tools / "rocm-smi", "exit 1");
  const char* path = std::getenv("PATH");
  env->set("PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin"));
  // Generous: the stand-in engine is a Python program, slow to start on a
  // busy machine; waits end as soon as it answers.
  engine::set_health_budget_override(30);

  core::testing::set_log_observer([this](core::LogLevel level, std::string_view target,
                                         std::string_view message, const core::LogFields& fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& field : fields) object[field.name] = field.value;
    std::lock_guard hold(log_mutex_);
    events_.push_back({level, std::string(target), std::string(message), object});
  });
  state = std::make_unique<app::AppState>(app::AppStateInit{});
  // Memory hand-off targets that nothing answers in this namespace.
  state->comfyui_port.set(1);
  state->ollama_base.set("http://127.0.0.1:2");
}

void EngineTest::TearDown() {
  state.reset();
  core::testing::set_log_observer({});
  engine::set_engine_locations(engine::default_engine_locations());
  engine::set_health_budget_override(std::nullopt);
  env.reset();
}

std::filesystem::path EngineTest::make_model(const std::string& name, const nlohmann::json& script) {
  auto path = root / "gguf" / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const char header[] = {'G', 'G', 'U', 'F', 3, 0, 0, 0};
  out.write(header, sizeof(header));
  out << std::string(64, '\0');
  out.close();
  if (!script.is_null()) {
    std::ofstream(path.string() + ".script.json") << script.dump();
  }
  return path;
}

std::vector<nlohmann::json> EngineTest::launches(const std::filesystem::path& model) {
  return read_records(model, "launch");
}

std::vector<nlohmann::json> EngineTest::requests(const std::filesystem::path& model) {
  return read_records(model, "request");
}

std::vector<std::vector<std::string>> EngineTest::launch_argv(const std::filesystem::path& model) {
  std::vector<std::vector<std::string>> out;
  for (const auto& launch : launches(model)) out.push_back(launch["argv"].get<std::vector<std::string>>());
  return out;
}

std::vector<LoggedEvent> EngineTest::logged(const std::string& message) {
  std::lock_guard hold(log_mutex_);
  std::vector<LoggedEvent> out;
  for (const auto& event : events_) {
    if (event.message == message) out.push_back(event);
  }
  return out;
}

std::vector<LoggedEvent> EngineTest::all_logged() {
  std::lock_guard hold(log_mutex_);
  return events_;
}

void EngineTest::use_program(const std::filesystem::path& program) {
  std::filesystem::remove(resources / "kh-llama-server");
  std::filesystem::create_symlink(program, resources / "kh-llama-server");
}

std::filesystem::path EngineTest::write_script(const std::string& name, const std::string& body) {
  return write_executable(root / name, body);
}

std::filesystem::path EngineTest::write_executable(const std::filesystem::path& path,
                                                   const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

namespace {
void set_answer(const std::filesystem::path& file, const std::optional<std::string>& text) {
  if (text) {
    std::ofstream(file) << *text;
  } else {
    std::filesystem::remove(file);
  }
}
}  // namespace

void EngineTest::set_nvidia_smi(std::optional<std::string> output) {
  set_answer(tools / "nvidia-smi.free", output);
}

void EngineTest::set_detected_total_mib(std::optional<uint64_t> mib) {
  std::optional<std::string> cards;
  if (mib) cards = "0, NVIDIA GeForce RTX Test, " + std::to_string(*mib) + "\n";
  set_answer(tools / "nvidia-smi.cards", cards);
}

pid_t EngineTest::engine_pid() {
  auto held = state->engine_server.lock();
  return held->has_value() ? (*held)->child.pid() : 0;
}

pid_t EngineTest::embed_pid() {
  auto held = state->embed_server.lock();
  return held->has_value() ? (*held)->child.pid() : 0;
}

bool EngineTest::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

PortHolder::PortHolder(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                   ::listen(fd_, 16) != 0)) {
    ::close(fd_);
    fd_ = -1;
  }
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velto::test
