/*
 * Provides the bytes of a GGUF file in three ways: positioned reads, a private file mapping, or a
 * full copy in anonymous memory. The path-based openers go through open_regular, which yields a
 * descriptor and the size at that moment; that size then bounds each read. The two memory-backed
 * kinds share MemorySource for reading and differ in the memory they unmap at the end. Ownership
 * passes through small guard objects, so error returns release what was acquired.
 */
#include "gguf/gguf_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace velto::gguf {
namespace {

using core::ErrorKind;

// Subtracts instead of adding, since offset + length could wrap around. With size 100 and offset
// 90, length 10 passes and 11 fails; a zero length at the very end passes.
core::Status check_span(uint64_t size, uint64_t offset, size_t length) {
  if (offset > size || length > size - offset) {
    return core::fail(ErrorKind::kInvalidArgument, "the file is truncated");
  }
  return {};
}

// Sole owner of a descriptor. Copying is deleted because two owners would close the same number
// twice, perhaps after it was reused for another file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor no longer closes what the caller now owns.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The descriptor comes back as a plain int, so the caller must hand it to an owner at once.
core::Result<std::pair<int, uint64_t>> open_regular(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because the calls that build the message may change errno.
    int code = errno;
    return core::fail(code == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
                      "failed to open " + path.string() + ": " + std::strerror(code), code);
  }
  FileDescriptor guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    return core::fail(ErrorKind::kIo, "failed to read the size of " + path.string(), code);
  }
  // A directory can be opened read-only too, and st_size gives a usable content length only for
  // regular files.
  if (!S_ISREG(info.st_mode)) {
    return core::fail(ErrorKind::kInvalidArgument, path.string() + " is not a regular file");
  }
  return std::pair<int, uint64_t>{guard.release(), static_cast<uint64_t>(info.st_size)};
}

// pread takes its offset as an argument and leaves the descriptor's own position alone, so threads
// can share one source without a lock.
class StreamingSource final : public Source {
 public:
  StreamingSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  core::Status read(uint64_t offset, void* into, size_t length) const override {
    TRY(check_span(size_, offset, length));
    auto* out = static_cast<char*>(into);
    // pread may return fewer bytes than asked, so the loop advances pointer, offset and remaining
    // length until the span is complete.
    while (length > 0) {
      ssize_t got = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
      // A signal interrupted the call before any data arrived; the same read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return core::fail(ErrorKind::kIo, "failed to read the file", errno);
      // The span was inside the size taken at opening, so an end of file here means the file has
      // shrunk since.
      if (got == 0) return core::fail(ErrorKind::kInvalidArgument, "the file is truncated");
      out += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return {};
  }

 private:
  FileDescriptor fd_;
  uint64_t size_;
};

// Only points at the bytes and never frees them; the subclasses below add ownership.
class MemorySource : public Source {
 public:
  MemorySource(const std::byte* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  core::Status read(uint64_t offset, void* into, size_t length) const override {
    TRY(check_span(size_, offset, length));
    // An empty source has a null pointer, which memcpy must not be given even for zero bytes.
    if (length) std::memcpy(into, data_ + offset, length);
    return {};
  }
  const std::byte* data() const override { return data_; }

 protected:
  const std::byte* data_;
  size_t size_;
};

class MappedSource final : public MemorySource {
 public:
  MappedSource(void* mapping, size_t size)
      : MemorySource(static_cast<const std::byte*>(mapping), size), mapping_(mapping) {}
  ~MappedSource() override {
    // Runs before the base part is destroyed, so size_ still holds the length that was mapped.
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
  }

 private:
  void* mapping_;
};

// Memory of its own (the --no-mmap path), mapped anonymously so it can be
// advised like a mapped file.
class LoadedSource final : public MemorySource {
 public:
  LoadedSource(void* memory, size_t size) : MemorySource(static_cast<const std::byte*>(memory), size), memory_(memory) {}
  ~LoadedSource() override { ::munmap(memory_, size_); }

 private:
  void* memory_;
};

// Weights are read whole for every token: huge pages save most of the
// address-translation misses of those reads. Only advice: kernels without
// transparent huge pages (or file systems without large folios) ignore it.
void advise_huge_pages(void* start, size_t size) {
#if defined(MADV_HUGEPAGE)
  (void)::madvise(start, size, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace

core::Result<std::unique_ptr<Source>> open_streaming_source(const std::filesystem::path& path) {
  auto [fd, size] = TRY(open_regular(path));
  return std::make_unique<StreamingSource>(fd, size);
}

core::Result<std::unique_ptr<Source>> open_mapped_source(const std::filesystem::path& path) {
  auto [fd, size] = TRY(open_regular(path));
  // Closes the descriptor on every return. The mapping does not need it: it stays valid after the
  // close until munmap.
  FileDescriptor guard(fd);
  // mmap refuses a length of zero, so an empty file becomes a source with no bytes and the reader
  // reports it as too short.
  if (size == 0) return std::unique_ptr<Source>(std::make_unique<MemorySource>(nullptr, 0));
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) {
    int code = errno;
    return core::fail(ErrorKind::kIo, "failed to map " + path.string() + " into memory: " +
                                          std::strerror(code), code);
  }
  advise_huge_pages(mapping, size);
  return std::make_unique<MappedSource>(mapping, size);
}

// Reads through a temporary streaming source, whose descriptor is closed on return; the result
// depends on its own memory alone.
core::Result<std::unique_ptr<Source>> open_loaded_source(const std::filesystem::path& path) {
  auto streaming = TRY(open_streaming_source(path));
  size_t size = streaming->size();
  if (size == 0) return std::unique_ptr<Source>(std::make_unique<MemorySource>(nullptr, 0));
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    int code = errno;
    return core::fail(ErrorKind::kIo, "failed to reserve memory for " + path.string() + ": " + std::strerror(code),
                      code);
  }
  // Takes ownership before the read, so a failing read unmaps the memory on the way out.
  auto loaded = std::make_unique<LoadedSource>(memory, size);
  advise_huge_pages(memory, size);  // before the pages are touched
  TRY(streaming->read(0, memory, size));
  return std::unique_ptr<Source>(std::move(loaded));
}

std::unique_ptr<Source> memory_source(const std::byte* data, size_t size) {
  return std::make_unique<MemorySource>(data, size);
}

}  // namespace velto::gguf
