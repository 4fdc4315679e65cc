#pragma once

// The operating system's services, behind one table: the five file calls, the set-up of
// the process (signals, standard handles) and the output of the error line. Everything
// above it is the same on every system, and tests substitute a table that fails on demand.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/run_error.h"

namespace runtime {

using OsHandle = std::intptr_t;

// The pass opens its files for reading and writing; inspecting them only reads.
enum class Access { ReadWrite, ReadOnly };

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file, never creating or truncating it.
  virtual Status Open(const std::string& name, Access access, OsHandle& handle) noexcept = 0;
  // Sets the position, counted in bytes from the start of the file.
  virtual Status Seek(OsHandle handle, std::uint32_t offset) noexcept = 0;
  // One read of up to buffer.size() bytes; transferred tells how many arrived.
  virtual Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
                      std::size_t& transferred) noexcept = 0;
  // One write of up to data.size() bytes; transferred tells how many were written.
  virtual Status Write(OsHandle handle, std::span<const std::uint8_t> data,
                       std::size_t& transferred) noexcept = 0;
  virtual Status Close(OsHandle handle) noexcept = 0;
  // The length of an open file in bytes.
  virtual Status Size(OsHandle handle, std::uint64_t& size) noexcept = 0;
  // What opening the file for reading and writing would report, found without opening it.
  virtual Status WriteAccess(const std::string& name) noexcept = 0;

  // Makes the keyboard interrupt end the process at once with status 255, and makes sure
  // that writing the error line can neither kill the process nor land in a data file.
  virtual void SetUpProcess() noexcept = 0;
  // Writes the whole line to standard output, unbuffered; failures are ignored, since the
  // exit status carries the code anyway.
  virtual void WriteErrorLine(std::span<const char> line) noexcept = 0;

 protected:
  // Copies only as a whole platform, never sliced to this table.
  Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
};

}  // namespace runtime
