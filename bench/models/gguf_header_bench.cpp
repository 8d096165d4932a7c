// Header-read memory benchmark: read_gguf_header on a file whose token array
// holds 1,000,000 strings, against one holding 1,000, the array placed
// before the context and block keys so the reader must walk past it. A
// counting allocator (global operator new/delete of this program) records
// the peak heap above the level before each read.
// Judged by: the same peak for both files (nothing grows with the array).
//
//   velto_gguf_header_bench [--folder DIR]   (default: the temporary folder)
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "gguf/gguf_header.h"

namespace {

// Sum of the usable sizes of the blocks now held through operator new. Constant initialization
// makes both counters ready before any dynamic initializer allocates.
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};

// Counts malloc_usable_size, not the requested size, because note_release gets only the pointer
// and must subtract exactly what was added here.
void note_allocation(void* pointer) {
  if (pointer == nullptr) return;
  // fetch_add returns the level before the addition, so the size is added once more to get the
  // level after it: 1,000 live bytes plus a 24-byte block gives 1,024.
  int64_t now = live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(pointer))) +
                static_cast<int64_t>(malloc_usable_size(pointer));
  int64_t peak = peak_bytes.load();
  // A failed exchange reloads peak, so the loop ends once this level is stored or another thread
  // has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void note_release(void* pointer) {
  if (pointer != nullptr) live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(pointer)));
}

void* counted_new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, while operator
  // new must return a real pointer even for size 0.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  note_allocation(pointer);
  return pointer;
}

void counted_delete(void* pointer) {
  // Has to come before free: malloc_usable_size may only be asked about a block that is still
  // allocated.
  note_release(pointer);
  std::free(pointer);
}

void put_u32(std::ofstream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
void put_u64(std::ofstream& out, uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); }
// A GGUF string is a 64-bit length followed by the bytes, with no terminator.
void put_str(std::ofstream& out, const std::string& s) {
  put_u64(out, s.size());
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// A llama header: architecture, the token array, then the two keys.
void write_model(const std::filesystem::path& path, uint64_t tokens) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("GGUF", 4);
  put_u32(out, 3);
  put_u64(out, 0);
  // The number of key/value pairs; it must match the entries written below, so adding or removing
  // a key means changing it too.
  put_u64(out, 4);
  put_str(out, "general.architecture");
  put_u32(out, 8);
  put_str(out, "llama");
  put_str(out, "tokenizer.ggml.tokens");
  // An array value: type 9, then the element type (8, string), the element count and the elements.
  // Each string carries its own length, so a reader cannot jump over the array in one computed
  // step.
  put_u32(out, 9);
  put_u32(out, 8);
  put_u64(out, tokens);
  for (uint64_t i = 0; i < tokens; ++i) put_str(out, "tok" + std::to_string(i));
  put_str(out, "llama.context_length");
  put_u32(out, 4);
  put_u32(out, 8192);
  put_str(out, "llama.block_count");
  put_u32(out, 4);
  put_u32(out, 32);
}

// Returns how far the heap rose above its level at the start of the read. Resetting the peak to
// that level keeps the memory used by write_model or an earlier read out of the figure.
int64_t peak_of_read(const std::filesystem::path& path) {
  int64_t before = live_bytes.load();
  peak_bytes.store(before);
  auto header = velto::gguf::read_gguf_header(path, true);
  int64_t peak = peak_bytes.load() - before;
  // Both keys lie behind the token array, so the right values show that the reader got past it.
  // Without this check, a reader that gave up early would show a small, equal peak and pass.
  if (!header || header->context_length != 8192u || header->block_count != 32u) {
    std::fprintf(stderr, "%s did not read as expected\n", path.c_str());
    std::exit(2);
  }
  return peak;
}

}  // namespace

// Replacements must be at global scope, outside the unnamed namespace, to take effect for the
// whole program, the reader included. Direct malloc calls are not counted.
void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* pointer) noexcept { counted_delete(pointer); }
void operator delete[](void* pointer) noexcept { counted_delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_delete(pointer); }

int main(int argc, char** argv) {
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  // The process id keeps parallel runs apart and limits the remove_all at the end to this run's
  // own folder.
  folder /= "velto-gguf-header-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  auto small = folder / "small-vocabulary.gguf";
  auto huge = folder / "huge-vocabulary.gguf";
  write_model(small, 1000);
  write_model(huge, 1000000);

  int64_t small_peak = peak_of_read(small);
  int64_t huge_peak = peak_of_read(huge);
  std::printf("file bytes     %llu vs %llu\n", static_cast<unsigned long long>(std::filesystem::file_size(small)),
              static_cast<unsigned long long>(std::filesystem::file_size(huge)));
  std::printf("peak heap      %lld bytes (1,000 tokens)\n", static_cast<long long>(small_peak));
  std::printf("peak heap      %lld bytes (1,000,000 tokens)\n", static_cast<long long>(huge_peak));
  bool same = huge_peak == small_peak;
  std::printf("judgement      %s\n", same ? "ok (the same peak)" : "GROWS WITH THE ARRAY");
  std::filesystem::remove_all(folder);
  return same ? 0 : 1;
}
