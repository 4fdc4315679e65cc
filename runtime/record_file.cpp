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

RecordFile::~RecordFile() {
  if (open_) {
    platform_->Close(handle_);
  }
}

Status RecordFile::Open(std::string_view name, std::uint16_t recordSize) {
  if (open_) {
    static_cast<void>(Close());  // reopening must not leak the first handle
  }
  std::string path(name);
  std::string opened;
  OsHandle handle = 0;
  const Status status = platform_->Open(path, Access::ReadWrite, handle, opened);
  if (status != 0) {
    return status;
  }
  open_ = true;
  handle_ = handle;
  recordSize_ = recordSize;
  position_ = 0;
  name_ = std::move(opened);
  return 0;
}

Status RecordFile::Lock(LockMode mode, std::chrono::milliseconds wait) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  return platform_->Lock(handle_, mode, wait);
}

Status RecordFile::Seek(std::int32_t record) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  position_ = static_cast<std::uint32_t>(record) * recordSize_;
  return platform_->Seek(handle_, position_);
}

Status RecordFile::Read(std::span<std::uint8_t> buffer) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  RequireOneRecord(buffer.size(), recordSize_);
  std::size_t transferred = 0;
  const Status status = platform_->Read(handle_, buffer, transferred);
  position_ += static_cast<std::uint32_t>(transferred);
  if (status == 0 && transferred == buffer.size()) [[likely]] {
    return 0;
  }
  return status != 0 ? status : Continue(buffer, transferred);
}

Status RecordFile::Continue(std::span<std::uint8_t> buffer, std::size_t done) noexcept {
  while (done < buffer.size()) {
    std::size_t transferred = 0;
    const Status status = platform_->Read(handle_, buffer.subspan(done), transferred);
    position_ += static_cast<std::uint32_t>(transferred);
    if (status != 0) {
      return status;
    }
    if (transferred == 0) {
      return ErrorCode::ShortRead;  // the end of the file
    }
    done += transferred;
  }
  return 0;
}

Status RecordFile::Continue(std::span<const std::uint8_t> data, std::size_t& done) noexcept {
  while (done < data.size()) {
    std::size_t transferred = 0;
    const Status status = platform_->Write(handle_, data.subspan(done), transferred);
    done += transferred;
    position_ += static_cast<std::uint32_t>(transferred);
    if (status != 0) {
      return status;
    }
    if (transferred == 0) {
      return ErrorCode::ShortWrite;  // no progress: the disk is full or the file at its limit
    }
  }
  return 0;
}

Status RecordFile::Write(std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> stored) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  RequireOneRecord(data.size(), recordSize_);
  RequireOneRecord(stored.size(), recordSize_);
  const std::uint32_t start = position_;
  std::size_t done = 0;
  Status status = platform_->Write(handle_, data, done);
  position_ += static_cast<std::uint32_t>(done);
  if (status == 0 && done == data.size()) [[likely]] {
    return 0;
  }
  if (status == 0) {
    status = Continue(data, done);
  }
  if (status == 0 || done == 0) {
    return status;
  }
  // Part of the record went out: a short write, whatever stopped it. Put back just those
  // bytes; they fit where the new ones did, under the same size limit. Should that fail
  // too, the report is the same.
  if (platform_->Seek(handle_, start) == 0) {
    position_ = start;
    std::size_t restored = 0;
    static_cast<void>(Continue(stored.first(done), restored));
  }
  return ErrorCode::ShortWrite;
}

Status RecordFile::Sync() noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  return platform_->Sync(handle_);
}

Status RecordFile::Close() noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  open_ = false;
  return platform_->Close(handle_);
}

}  // namespace runtime
