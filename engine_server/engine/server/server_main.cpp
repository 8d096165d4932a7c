/*
 * Runs the engine program from command line to shutdown. The HTTP server starts on its own threads
 * before the model is loaded, so the port is open during a long load; the main thread loads the
 * model, settles context size and pooling, and hands the engine to the request handlers through
 * the shared ApiState. It then waits until a stop signal ends the I/O threads. Bad arguments
 * return 2, later failures 1 and a normal stop 0.
 */
#include "engine/server/server_main.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/kernels/kernels.h"
#include "engine/model/gguf_limits.h"
#include "engine/model/thread_pool.h"
#include "engine/server/engine_service.h"
#include "engine/server/http_api.h"
#include "engine/server/options.h"
#include "engine/template/chat_template.h"

namespace velto::engine_server {
namespace {

// Every line goes to standard error, whole, as the backend reads it.
void log_line(const std::string& line) {
  // One call writes the whole line, so lines from the main thread and from the signal handler on
  // an I/O thread don't mix.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

constexpr int kIoThreads = 2;

}  // namespace

int server_main(int argc, char** argv) {
  spdlog::set_default_logger(spdlog::stderr_logger_mt("kh-llama-server"));
  spdlog::set_pattern("%v");

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_options(args);
  if (!parsed) {
    log_line("error: " + parsed.error().message);
    return 2;
  }
  ServerOptions options = std::move(*parsed);
  for (const auto& warning : options.warnings) log_line(warning);
  if (options.mmproj) {
    log_line("mtmd: failed to load the multimodal projector " + *options.mmproj +
             ": this engine is text-only, so --mmproj is unsupported");
    return 1;
  }
  int threads = options.threads > 0 ? options.threads : physical_core_count();
  log_line("system info: threads = " + std::to_string(threads) + ", kernels = " + kernels().name);

  // Shared because the request handler keeps its own copy of the pointer. The plain fields are
  // filled in before the server starts, as the lock guards only the engine and the template.
  auto state = std::make_shared<ApiState>();
  if (const char* key = std::getenv("LLAMA_API_KEY")) state->api_key = key;
  state->embeddings_mode = options.embeddings;
  state->model_name = std::filesystem::path(options.model_path).filename().string();

  boost::asio::io_context io(kIoThreads);
  net::ServerOptions server_options;
  server_options.address = options.host;
  server_options.port = options.port;
  server_options.body_limit = 64 * 1024 * 1024;
  auto server = net::HttpServer::start(io, server_options, [state](net::HttpExchange& exchange) {
    return handle_api_request(exchange, state);
  });
  if (!server) {
    // An os_code of zero means the error did not come from the system, so its own message is used.
    std::string reason = server.error().os_code == EADDRINUSE ? "address already in use"
                         : server.error().os_code != 0    ? std::strerror(server.error().os_code)
                                                          : server.error().message;
    log_line("error: couldn't bind HTTP server socket, hostname: " + options.host + ", port: " +
             std::to_string(options.port) + ": " + reason);
    return 1;
  }
  // The handler runs as ordinary code on an I/O thread, not in signal context, so it may log and
  // take locks. An error means that the wait was cancelled.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) {
      log_line("received a stop signal, shutting down");
      (*server)->stop();
      io.stop();
    }
  });
  std::vector<std::thread> io_threads;
  // Started only now because run() returns when it has no work; the signal wait queued above gives
  // it some.
  for (int i = 0; i < kIoThreads; ++i) io_threads.emplace_back([&] { io.run(); });
  // Early returns must go through this: destroying a std::thread that is still joinable terminates
  // the process.
  auto stop_io = [&] {
    io.stop();
    for (auto& t : io_threads) t.join();
  };
  // The port comes from the server, since --port 0 leaves the choice to the system.
  log_line("server is listening on http://" + options.host + ":" + std::to_string((*server)->port()) +
           " - loading model");

  auto fail = [&](const std::string& reason) {
    log_line("llama_model_load: error loading model: " + reason);
    log_line("failed to load model: " + reason);
    stop_io();
    return 1;
  };
  auto model = load_model(options.model_path, {.use_mmap = !options.no_mmap, .mlock = options.mlock});
  if (!model) return fail(model.error().message);
  auto tokenizer = Tokenizer::from_gguf((*model)->gguf());
  if (!tokenizer) return fail(tokenizer.error().message);
  const auto& hp = (*model)->hp;
  // Without a given size, a model trained on 32768 positions gets 8192 and one trained on 4096
  // gets 4096.
  int64_t n_ctx = options.ctx_size > 0 ? options.ctx_size : std::min<int64_t>(hp.n_ctx_train, 8192);
  // Embeddings raise a small context: with -c 512 and a training length of 8192 it becomes 2048.
  if (options.embeddings) n_ctx = std::max<int64_t>(n_ctx, std::min<int64_t>(hp.n_ctx_train, 2048));
  // An encoder knows no positions past its training length.
  if (hp.encoder) n_ctx = std::min(n_ctx, hp.n_ctx_train);
  ContextOptions context{.n_ctx = n_ctx,
                         .n_batch = options.batch_size,
                         .cache_k = options.cache_k,
                         .cache_v = options.cache_v};
  // q8_0 packs values in blocks of 32, so a head of 64 fits and one of 80 leaves 16 over.
  if ((options.cache_k == CacheType::kQ8_0 || options.cache_v == CacheType::kQ8_0) && hp.head_dim % 32 != 0) {
    log_line("warning: the q8_0 cache needs heads of a multiple of 32 values; using f16 instead");
  }
  // The command line wins over the model file, and mean is the last resort. A negative
  // pooling_type counts as not set.
  Pooling pooling = Pooling::kMean;
  if (options.pooling) {
    pooling = *options.pooling;
  } else if (hp.pooling_type >= 0) {
    auto stored = pooling_from_number(hp.pooling_type);
    // An unknown stored type stops the start only in embeddings mode; otherwise mean stands in.
    if (!stored && options.embeddings) {
      return fail("unsupported model: pooling type " + std::to_string(hp.pooling_type) +
                  " (only none, mean, cls and last are supported)");
    }
    pooling = stored.value_or(Pooling::kMean);
  }
  if (options.embeddings) log_line("embeddings: pooling " + pooling_name(pooling));
  auto chat_template = std::make_shared<ChatTemplate>(ChatTemplate::for_model((*model)->gguf(), *tokenizer));
  if (!chat_template->fallback_reason.empty()) {
    log_line("warning: the model's chat template cannot be used (" + chat_template->fallback_reason +
             "); using ChatML instead");
  }
  log_line("model loaded: " + hp.architecture + ", " + std::to_string(hp.n_layer) + " layers, " +
           std::to_string(hp.n_embd) + " wide, vocabulary " + std::to_string(hp.n_vocab) + ", context " +
           std::to_string(n_ctx));
  std::optional<std::filesystem::path> slot_folder;
  if (options.slot_save_path) slot_folder = *options.slot_save_path;
  // The model and tokenizer are moved away here, so whatever reads them or hp has to come before.
  auto engine = std::make_shared<EngineService>(std::move(*model), std::move(*tokenizer), context, threads,
                                                slot_folder, pooling);
  // Until this call the engine and template in the state are null, though requests may already
  // arrive.
  state->set_ready(engine, chat_template);
  log_line("server is ready: all slots are idle");

  // Blocks until the signal handler stops io.
  for (auto& t : io_threads) t.join();
  // Cleared once no handler can run; otherwise the state, destroyed after server and io, would
  // keep the engine alive past them.
  state->set_ready(nullptr, nullptr);
  return 0;
}

}  // namespace velto::engine_server
