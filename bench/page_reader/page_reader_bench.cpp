// The page reader's passes stay linear and its decoding cap holds memory:
//   1. an 8 MiB HTML page of 200,000 small script and nav elements converts
//      within 10x the time of an 8 MiB plain HTML page (same run, medians);
//   2. a small gzip body that expands to 1 GiB is refused with the peak
//      resident size growing by less than 32 MiB.
// Prints the figures and exits non-zero when a target is missed.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/page_reader.h"
#include "../bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string page_of(const std::string& piece, size_t size) {
  std::string page = "<html><body>";
  while (page.size() + piece.size() < size) page += piece;
  page.resize(size, ' ');
  return page;
}

double convert_ms(const std::string& page) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto reply = velto::agent::fetch_page_text({"https://b.example/", 200, "text/html", "", page});
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.not_text) std::abort();
  }
  return velto::bench::median(runs);
}

// gzip of `total` zero bytes, written piece by piece.
std::string gzip_zeros(uint64_t total) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (uint64_t done = 0; done < total; done += zeros.size()) {
    bool last = done + zeros.size() >= total;
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

}  // namespace

int main() {
  constexpr size_t kSize = 8u << 20;
  std::string elements = page_of("<script>x()</script><nav>n</nav>", kSize);
  std::string plain = page_of("<p>plain words of a page</p>", kSize);
  double elements_ms = convert_ms(elements);
  double plain_ms = convert_ms(plain);
  std::printf("8 MiB of small elements: %.1f ms; 8 MiB plain page: %.1f ms (ratio %.2f, target < 10)\n",
              elements_ms, plain_ms, elements_ms / plain_ms);

  std::string bomb = gzip_zeros(1ull << 30);
  elements.clear();
  elements.shrink_to_fit();
  plain.clear();
  plain.shrink_to_fit();
  velto::bench::reset_peak_rss();
  uint64_t before = velto::bench::peak_resident_bytes();
  auto reply = velto::agent::fetch_page_text({"https://b.example/", 200, "text/plain", "gzip", bomb});
  uint64_t growth = velto::bench::peak_resident_bytes() - before;
  std::printf("1 GiB gzip bomb (%zu bytes packed): %s; peak grew %.1f MiB (target < 32)\n", bomb.size(),
              reply.not_text.value_or("read").c_str(), static_cast<double>(growth) / (1 << 20));
  bool ok = elements_ms < 10 * plain_ms && reply.not_text && growth < (32u << 20);
  return ok ? 0 : 1;
}
