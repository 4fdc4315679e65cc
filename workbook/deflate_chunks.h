#pragma once

// One zip entry's data compressed in chunks of bounded size on a few threads: each chunk
// is a raw deflate stream of its own, which looks back no further than its own start and
// ends with a full flush (the last with the stream's end), so that the chunks laid end
// to end make one deflate stream. The chunks' CRCs are joined in order. A chunk may also
// be made on its worker from what the caller gave (a sheet's rows from their cells), so
// that the making is shared out as well. Memory stays at a few chunks whatever the length
// of the data. The workers are POSIX threads (winpthreads on Windows)
// because their stacks must be small, which std::thread cannot ask for.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace workbook {

// What a finished entry's data came to.
struct Deflated {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;        // bytes before compression
  std::uint64_t compressed = 0;  // bytes written
};

class DeflateChunks {
 public:
  // Compressed bytes, in order; false stops the writing (the caller keeps why).
  using Output = std::function<bool(std::span<const std::uint8_t>)>;
  // Makes a chunk's data from what the caller gave into data, from its start, and returns
  // its length; data comes with the length it had after the chunk before, its bytes left
  // over, and may grow, so that room once made is not cleared again for each chunk. It
  // runs on a worker, so it reads nothing but its arguments.
  using Expand = std::size_t (*)(std::span<const std::uint8_t> given,
                                 std::vector<std::uint8_t>& data);

  // At most workers threads (none: every chunk compressed by the caller); chunkSize bytes
  // of data per chunk.
  DeflateChunks(Output output, unsigned workers, std::size_t chunkSize);
  DeflateChunks(const DeflateChunks&) = delete;
  DeflateChunks& operator=(const DeflateChunks&) = delete;
  ~DeflateChunks();

  // Starts the data of an entry.
  void Start();
  void Append(std::string_view data);
  // Data that expand makes of given, as a chunk of its own, made and compressed by a
  // worker. Takes given's bytes, and leaves it empty.
  void AppendExpanded(std::vector<std::uint8_t>& given, Expand expand);
  // Ends the entry's data: what it came to, or what went wrong.
  [[nodiscard]] std::optional<Deflated> Finish();
  // Why the last Finish failed: zlib's refusal or a failed output.
  [[nodiscard]] const std::string& Error() const noexcept { return error_; }

 private:
  struct Chunk;
  void Submit(bool last);
  void Compress(Chunk& chunk, z_stream_s& stream);
  void WriteOldest();
  static void* RunWorker(void* self);
  void Work(z_stream_s& stream);
  Chunk& Slot(std::uint64_t sequence) noexcept;

  Output output_;
  std::size_t chunkSize_;
  std::vector<Chunk> chunks_;
  std::vector<z_stream_s*> streams_;  // a zlib stream for each worker, and one for the caller
  std::vector<pthread_t> workers_;
  std::size_t started_ = 0;  // workers that took their stream
  std::mutex mutex_;
  std::condition_variable queued_;  // a chunk waits for a worker, or the workers may end
  std::condition_variable done_;    // a chunk is compressed
  std::vector<std::uint64_t> queue_;
  bool ending_ = false;
  std::uint64_t submitted_ = 0;  // chunks handed to the workers
  std::uint64_t written_ = 0;    // chunks whose output went out
  Deflated entry_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace workbook
