#include "runtime/record_file.h"

#include <cstdlib>
#include <utility>

namespace runtime {
namespace {

// A buffer of the wrong size is a fault in the calling code, not in the data.
void RequireOneRecord(std::size_t size, std::uint16_t recordSize) noexcept {
  if (size != recordSize) {
    std::abort();
  }
}

}  // namespace

Status RecordFile::Open(std::string_view name, std::uint16_t recordSize) {
  std::string opened;
  const Status status = file_.Open(std::string(name), Access::ReadWrite, opened);
  if (status != 0) {
    return status;
  }
  recordSize_ = recordSize;
  position_ = 0;
  name_ = std::move(opened);
  return 0;
}

void RecordFile::Adopt(FileHandle&& file, std::string name, std::uint16_t recordSize) noexcept {
  file_ = std::move(file);
  recordSize_ = recordSize;
  position_ = 0;
  name_ = std::move(name);
}

Status RecordFile::Lock(LockMode mode, std::chrono::milliseconds wait) noexcept {
  if (!file_.IsOpen()) {
    return ErrorCode::FileNotOpen;
  }
  return platform_->Lock(file_.Get(), mode, wait);
}

Status RecordFile::Seek(std::int32_t record) noexcept {
  if (!file_.IsOpen()) {
    return ErrorCode::FileNotOpen;
  }
  position_ = static_cast<std::uint32_t>(record) * recordSize_;
  return platform_->Seek(file_.Get(), position_);
}

Status RecordFile::Read(std::span<std::uint8_t> buffer) noexcept {
  if (!file_.IsOpen()) {
    return ErrorCode::FileNotOpen;
  }
  RequireOneRecord(buffer.size(), recordSize_);
  // One call moves the whole record but for rare cases, which continue below.
  std::size_t got = 0;
  const Status status = platform_->Read(file_.Get(), buffer, got);
  position_ += static_cast<std::uint32_t>(got);
  if (status == 0 && got == buffer.size()) [[likely]] {
    return 0;
  }
  return status != 0 ? status : ReadRest(buffer.subspan(got));
}

Status RecordFile::ReadRest(std::span<std::uint8_t> rest) noexcept {
  std::size_t got = 0;
  const Status status = ReadFully(*platform_, file_.Get(), rest, got);
  position_ += static_cast<std::uint32_t>(got);
  if (status != 0) {
    return status;
  }
  return got == rest.size() ? Status{0} : ErrorCode::ShortRead;  // the end of the file
}

Status RecordFile::Write(std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> stored) noexcept {
  if (!file_.IsOpen()) {
    return ErrorCode::FileNotOpen;
  }
  RequireOneRecord(data.size(), recordSize_);
  RequireOneRecord(stored.size(), recordSize_);
  const std::uint32_t start = position_;
  std::size_t done = 0;
  Status status = platform_->Write(file_.Get(), data, done);
  position_ += static_cast<std::uint32_t>(done);
  if (status == 0 && done == data.size()) [[likely]] {
    return 0;
  }
  if (status == 0) {
    std::size_t more = 0;
    status = WriteFully(*platform_, file_.Get(), data.subspan(done), more);
    position_ += static_cast<std::uint32_t>(more);
    done += more;
  }
  if (status == 0 || done == 0) {
    return status;
  }
  // Part of the record went out: a short write, whatever stopped it. Put back just those
  // bytes; they fit where the new ones did, under the same size limit. Should that fail
  // too, the report is the same.
  if (platform_->Seek(file_.Get(), start) == 0) {
    std::size_t restored = 0;
    static_cast<void>(WriteFully(*platform_, file_.Get(), stored.first(done), restored));
    position_ = start + static_cast<std::uint32_t>(restored);
  }
  return ErrorCode::ShortWrite;
}

Status RecordFile::Sync() noexcept {
  if (!file_.IsOpen()) {
    return ErrorCode::FileNotOpen;
  }
  return platform_->Sync(file_.Get());
}

Status RecordFile::Close() noexcept {
  if (!file_.IsOpen()) {
    return ErrorCode::FileNotOpen;
  }
  return file_.Close();
}

}  // namespace runtime
