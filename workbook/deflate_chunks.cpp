#include "workbook/deflate_chunks.h"

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace workbook {
namespace {

// Fast: level 1 keeps most of the saving at a fraction of the time.
constexpr int Level = 1;
constexpr std::size_t WorkerStack = 256 * 1024;

}  // namespace

struct DeflateChunks::Chunk {
  std::vector<std::uint8_t> input;     // the chunk's data, or what expand makes it of
  Expand expand = nullptr;             // makes the data of input, on the worker
  std::vector<std::uint8_t> expanded;  // the data expand made, and room left over
  std::vector<std::uint8_t> output;    // the compressed bytes
  std::size_t length = 0;              // bytes of data
  std::size_t compressed = 0;
  std::uint32_t crc = 0;  // of the data
  bool last = false;
  bool done = false;
  bool failed = false;
};

DeflateChunks::DeflateChunks(Output output, unsigned workers, std::size_t chunkSize)
    : output_(std::move(output)), chunkSize_(chunkSize) {
  // A chunk for each worker and two more: one being filled while the oldest goes out.
  chunks_.resize(workers + 2);
  for (Chunk& chunk : chunks_) {
    chunk.input.reserve(chunkSize_);
  }
  for (unsigned i = 0; i <= workers; ++i) {
    auto* stream = new z_stream{};
    if (deflateInit2(stream, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete stream;
      break;
    }
    streams_.push_back(stream);
  }
  // Small stacks: deflate needs little, and the default (8 MiB on Linux) would make the
  // address space of a few threads pass what the export may take. A thread that cannot be
  // started (no room, a limit on threads) leaves its share to the others, or to the caller.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    static_cast<void>(pthread_attr_setstacksize(&attributes, WorkerStack));
    workers_.reserve(streams_.size());
    for (std::size_t i = 1; i < streams_.size(); ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, &DeflateChunks::RunWorker, this) != 0) {
        break;
      }
      workers_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
  }
  if (streams_.empty()) {
    failed_ = true;
    error_ = "zlib could not start a stream";
  }
}

DeflateChunks::~DeflateChunks() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  for (pthread_t worker : workers_) {
    pthread_join(worker, nullptr);
  }
  for (z_stream* stream : streams_) {
    deflateEnd(stream);
    delete stream;
  }
}

DeflateChunks::Chunk& DeflateChunks::Slot(std::uint64_t sequence) noexcept {
  return chunks_[sequence % chunks_.size()];
}

void DeflateChunks::Start() {
  entry_ = Deflated{};
  entry_.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  Chunk& first = Slot(submitted_);
  first.input.clear();
  first.expand = nullptr;
}

void DeflateChunks::Append(std::string_view data) {
  while (!data.empty() && !failed_) {
    Chunk& chunk = Slot(submitted_);
    const std::size_t room = chunkSize_ - chunk.input.size();
    const std::size_t taken = std::min(room, data.size());
    const std::size_t filled = chunk.input.size();
    // Within the capacity reserved at the start: no allocation.
    chunk.input.resize(filled + taken);
    std::memcpy(chunk.input.data() + filled, data.data(), taken);
    data.remove_prefix(taken);
    if (taken == room) {
      Submit(false);
    }
  }
}

void DeflateChunks::AppendExpanded(std::vector<std::uint8_t>& given, Expand expand) {
  if (failed_) {
    return;
  }
  if (!Slot(submitted_).input.empty()) {
    Submit(false);  // the data appended before goes first, as a chunk of its own
  }
  Chunk& chunk = Slot(submitted_);
  chunk.input.swap(given);  // no copy: given keeps the slot's old room instead
  given.clear();
  chunk.expand = expand;
  Submit(false);
}

std::optional<Deflated> DeflateChunks::Finish() {
  if (!failed_) {
    Submit(true);
  }
  while (written_ < submitted_) {
    WriteOldest();
  }
  if (failed_) {
    return std::nullopt;
  }
  return entry_;
}

// Hands the chunk being filled to a worker (or compresses it here), then makes ready the
// next slot.
void DeflateChunks::Submit(bool last) {
  const std::uint64_t sequence = submitted_;
  Chunk& chunk = Slot(sequence);
  chunk.last = last;
  chunk.done = false;
  if (workers_.empty()) {
    Compress(chunk, *streams_.front());
    chunk.done = true;
    ++submitted_;
  } else {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(sequence);
      ++submitted_;
    }
    queued_.notify_one();
  }
  if (last) {
    return;
  }
  while (submitted_ - written_ >= chunks_.size()) {
    WriteOldest();
  }
  Chunk& next = Slot(submitted_);
  next.input.clear();
  next.expand = nullptr;
}

// Waits for the oldest chunk not yet written, then writes it and adds it to the entry.
void DeflateChunks::WriteOldest() {
  Chunk& chunk = Slot(written_);
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return chunk.done; });
  }
  ++written_;
  if (failed_) {
    return;
  }
  if (chunk.failed) {
    failed_ = true;
    error_ = "the data could not be compressed (out of memory, or refused by zlib)";
    return;
  }
  entry_.crc = static_cast<std::uint32_t>(
      crc32_combine(entry_.crc, chunk.crc, static_cast<z_off_t>(chunk.length)));
  entry_.size += chunk.length;
  entry_.compressed += chunk.compressed;
  if (!output_(std::span(chunk.output.data(), chunk.compressed))) {
    failed_ = true;
    error_ = "the output failed";
  }
}

void* DeflateChunks::RunWorker(void* self) {
  auto& chunks = *static_cast<DeflateChunks*>(self);
  z_stream* stream = nullptr;
  {
    // Each worker takes a stream of its own; the first is the caller's.
    const std::lock_guard lock(chunks.mutex_);
    stream = chunks.streams_[++chunks.started_];
  }
  chunks.Work(*stream);
  return nullptr;
}

void DeflateChunks::Work(z_stream& stream) {
  for (;;) {
    std::uint64_t sequence = 0;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;
      }
      sequence = queue_.front();
      queue_.erase(queue_.begin());
    }
    Chunk& chunk = Slot(sequence);
    Compress(chunk, stream);
    {
      const std::lock_guard lock(mutex_);
      chunk.done = true;
    }
    done_.notify_all();
  }
}

// The chunk's data, made first where it is to be, as deflate blocks that look back no
// further than the chunk's start, ended with a full flush, or with the stream's end for
// the last.
void DeflateChunks::Compress(Chunk& chunk, z_stream& stream) {
  std::span<std::uint8_t> data(chunk.input);
  chunk.compressed = 0;
  chunk.failed = deflateReset(&stream) != Z_OK;
  try {
    if (chunk.expand != nullptr) {
      const std::size_t made = chunk.expand(chunk.input, chunk.expanded);
      data = std::span(chunk.expanded).first(made);
    }
    // The bound of the whole data, and room for the flush's marker and the stream's end.
    chunk.output.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
  } catch (const std::bad_alloc&) {
    chunk.failed = true;
  }
  if (chunk.failed) {
    return;
  }
  chunk.length = data.size();
  chunk.crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  stream.next_in = data.data();
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = chunk.output.data();
  stream.avail_out = static_cast<uInt>(chunk.output.size());
  const int result = deflate(&stream, chunk.last ? Z_FINISH : Z_FULL_FLUSH);
  // The output had room for all of it: anything else is a fault.
  chunk.failed =
      stream.avail_in != 0 || stream.avail_out == 0 || result != (chunk.last ? Z_STREAM_END : Z_OK);
  chunk.compressed = chunk.output.size() - stream.avail_out;
}

}  // namespace workbook
