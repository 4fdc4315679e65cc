#pragma once

// The one owner of an open file of a platform: it closes the file when it goes out of
// scope, as the operating system would at process end, and can be handed on.

#include <string>
#include <utility>

#include "platform/platform.h"

namespace runtime {

class FileHandle {
 public:
  explicit FileHandle(Platform& platform) noexcept : platform_(&platform) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept
      : platform_(other.platform_),
        handle_(other.handle_),
        open_(std::exchange(other.open_, false)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      platform_ = other.platform_;
      handle_ = other.handle_;
      open_ = std::exchange(other.open_, false);
    }
    return *this;
  }
  ~FileHandle() { CloseQuietly(); }

  // Opens an existing file; opened tells the name as the system found it.
  [[nodiscard]] Status Open(const std::string& name, Access access, std::string& opened) noexcept {
    CloseQuietly();
    OsHandle handle = 0;
    const Status status = platform_->Open(name, access, handle, opened);
    if (status == 0) {
      Hold(handle);
    }
    return status;
  }
  // Creates a new file exclusively, with the permissions of like (see Platform::Create).
  [[nodiscard]] Status Create(const std::string& name, OsHandle like) noexcept {
    CloseQuietly();
    OsHandle handle = 0;
    const Status status = platform_->Create(name, like, handle);
    if (status == 0) {
      Hold(handle);
    }
    return status;
  }
  // The file is closed even when the system reports an error.
  [[nodiscard]] Status Close() noexcept {
    if (!open_) {
      return ErrorCode::FileNotOpen;
    }
    open_ = false;
    return platform_->Close(handle_);
  }

  [[nodiscard]] bool IsOpen() const noexcept { return open_; }
  [[nodiscard]] OsHandle Get() const noexcept { return handle_; }
  [[nodiscard]] Platform& OnPlatform() const noexcept { return *platform_; }

 private:
  void Hold(OsHandle handle) noexcept {
    handle_ = handle;
    open_ = true;
  }
  void CloseQuietly() noexcept {
    if (open_) {
      open_ = false;
      platform_->Close(handle_);
    }
  }

  Platform* platform_;
  OsHandle handle_ = 0;
  bool open_ = false;
};

}  // namespace runtime
