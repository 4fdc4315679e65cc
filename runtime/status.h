#pragma once

// Every status the programs end with, in one table: its number, its name in the code and
// its meaning for people. The error codes, the platforms' mappings, the inspector's
// meanings and the operator's guide's table of statuses (docs/guide.md) all come from here.

#include <cstdint>
#include <string_view>

namespace runtime {

// Outcome of an operation: 0 for success, otherwise the code of the failure (1 to 255).
using Status = std::uint8_t;

struct ErrorCode {
  static constexpr Status FileNotFound = 2;
  static constexpr Status PathNotFound = 3;
  static constexpr Status TooManyOpenFiles = 4;
  static constexpr Status AccessDenied = 5;
  static constexpr Status InvalidHandle = 6;
  static constexpr Status OutOfMemory = 8;
  static constexpr Status DeviceNotReady = 21;
  static constexpr Status SeekOutOfRange = 25;
  static constexpr Status DeviceFault = 29;
  static constexpr Status GeneralFailure = 31;
  static constexpr Status SharingViolation = 32;
  static constexpr Status LockViolation = 33;
  static constexpr Status FileExists = 80;
  static constexpr Status UsageError = 64;
  static constexpr Status BadData = 65;
  static constexpr Status OutputError = 74;
  static constexpr Status ShortRead = 100;
  static constexpr Status ShortWrite = 101;
  static constexpr Status AmbiguousName = 102;
  static constexpr Status FileNotOpen = 103;
  static constexpr Status DamagedUndoRecord = 104;
  static constexpr Status OtherNames = 105;
  static constexpr Status DivisionByZero = 200;
  static constexpr Status Overflow = 205;
  static constexpr Status OutOfIntegerRange = 207;
  static constexpr Status Interrupted = 255;
};

struct StatusEntry {
  Status code;
  std::string_view name;
  std::string_view meaning;
};

inline constexpr StatusEntry StatusTable[] = {
    {0, "Success", "success"},
    {ErrorCode::FileNotFound, "FileNotFound", "file not found"},
    {ErrorCode::PathNotFound, "PathNotFound",
     "path not found: a directory in the name is missing or is not one, or the name is too "
     "long"},
    {ErrorCode::TooManyOpenFiles, "TooManyOpenFiles", "too many open files"},
    {ErrorCode::AccessDenied, "AccessDenied",
     "access denied: the file is read-only, on a read-only file system, or not a plain file"},
    {ErrorCode::InvalidHandle, "InvalidHandle", "invalid handle"},
    {ErrorCode::OutOfMemory, "OutOfMemory", "out of memory"},
    {ErrorCode::DeviceNotReady, "DeviceNotReady", "device not ready"},
    {ErrorCode::SeekOutOfRange, "SeekOutOfRange", "seek out of range, or a call the file refuses"},
    {ErrorCode::DeviceFault, "DeviceFault", "device input/output error"},
    {ErrorCode::GeneralFailure, "GeneralFailure", "any other error the system reports"},
    {ErrorCode::SharingViolation, "SharingViolation",
     "sharing violation: another program holds the file (Windows)"},
    {ErrorCode::LockViolation, "LockViolation",
     "another run holds \"Market.Dat\" locked and did not release it in time"},
    {ErrorCode::UsageError, "UsageError", "wrong command line"},
    {ErrorCode::BadData, "BadData", "bad data in the input file; nothing was written"},
    {ErrorCode::OutputError, "OutputError", "the program's output could not be written"},
    {ErrorCode::FileExists, "FileExists", "a file of the name to be created already exists"},
    {ErrorCode::ShortRead, "ShortRead", "short read: the file ends before a whole record"},
    {ErrorCode::ShortWrite, "ShortWrite",
     "short write: no space left, file too large or quota exceeded"},
    {ErrorCode::AmbiguousName, "AmbiguousName",
     "the name matches two or more files when letter case is ignored, and none exactly"},
    {ErrorCode::FileNotOpen, "FileNotOpen", "file not open (an internal fault; never expected)"},
    {ErrorCode::DamagedUndoRecord, "DamagedUndoRecord",
     "an undo record beside \"Market.Dat\" is damaged, or a record it names holds neither its "
     "old nor its new amount; nothing was written: restore from \"Market.Dat.bak\""},
    {ErrorCode::OtherNames, "OtherNames",
     "\"Market.Dat\" has other names (hard links), beside which a run could miss its undo "
     "records; nothing was written: make it a file of its own"},
    {ErrorCode::DivisionByZero, "DivisionByZero", "division by zero"},
    {ErrorCode::Overflow, "Overflow", "arithmetic overflow: an amount beyond about 1.7e38"},
    {ErrorCode::OutOfIntegerRange, "OutOfIntegerRange",
     "the rounded amount lies outside the 32-bit range"},
    {ErrorCode::Interrupted, "Interrupted", "interrupted by Ctrl-C or Ctrl-Break"},
};

// The meaning of a status, or that of a general failure for a number the table lacks.
[[nodiscard]] constexpr std::string_view Meaning(Status status) noexcept {
  for (const StatusEntry& entry : StatusTable) {
    if (entry.code == status) {
      return entry.meaning;
    }
  }
  return "system error";
}

}  // namespace runtime
