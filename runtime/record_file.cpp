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
  OsHandle handle = 0;
  const Status status = platform_->Open(path, Access::ReadWrite, handle);
  if (status != 0) {
    return status;
  }
  open_ = true;
  handle_ = handle;
  recordSize_ = recordSize;
  name_ = std::move(path);
  return 0;
}

Status RecordFile::Seek(std::int32_t record) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  return platform_->Seek(handle_, static_cast<std::uint32_t>(record) * recordSize_);
}

Status RecordFile::Read(std::span<std::uint8_t> buffer) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  RequireOneRecord(buffer.size(), recordSize_);
  std::size_t transferred = 0;
  const Status status = platform_->Read(handle_, buffer, transferred);
  if (status != 0) {
    return status;
  }
  return transferred == buffer.size() ? Status{0} : ErrorCode::ShortRead;
}

Status RecordFile::Write(std::span<const std::uint8_t> data) noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  RequireOneRecord(data.size(), recordSize_);
  std::size_t transferred = 0;
  const Status status = platform_->Write(handle_, data, transferred);
  if (status != 0) {
    return status;
  }
  return transferred == data.size() ? Status{0} : ErrorCode::ShortWrite;
}

Status RecordFile::Close() noexcept {
  if (!open_) {
    return ErrorCode::FileNotOpen;
  }
  open_ = false;
  return platform_->Close(handle_);
}

}  // namespace runtime
