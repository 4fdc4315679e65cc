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
  // The one next step for the operator.
  std::string_view next = {};
};

inline constexpr StatusEntry StatusTable[] = {
    {0, "Success", "success"},
    {ErrorCode::FileNotFound, "FileNotFound", "file not found", "check the name and the directory"},
    {ErrorCode::PathNotFound, "PathNotFound",
     "path not found: a directory in the name is missing or is not one, or the name is too "
     "long",
     "check the directory's name"},
    {ErrorCode::TooManyOpenFiles, "TooManyOpenFiles", "too many open files",
     "end other programs or raise the limit of open files, then run again"},
    {ErrorCode::AccessDenied, "AccessDenied",
     "access denied: the file is read-only, on a read-only file system, or not a plain file",
     "give this user the right to write the file and its directory, then run again"},
    {ErrorCode::InvalidHandle, "InvalidHandle", "invalid handle",
     "start the program with its standard handles open"},
    {ErrorCode::OutOfMemory, "OutOfMemory", "out of memory", "end other programs, then run again"},
    {ErrorCode::DeviceNotReady, "DeviceNotReady", "device not ready",
     "make the drive ready, then look at the files with market-inspect"},
    {ErrorCode::SeekOutOfRange, "SeekOutOfRange", "seek out of range, or a call the file refuses",
     "make the name that of a plain file on a disk"},
    {ErrorCode::DeviceFault, "DeviceFault", "device input/output error",
     "check the disk, then look at the files with market-inspect"},
    {ErrorCode::GeneralFailure, "GeneralFailure", "any other error the system reports",
     "look at the files with market-inspect"},
    {ErrorCode::SharingViolation, "SharingViolation",
     "sharing violation: another program holds the file open",
     "close the file in the program that holds it (a spreadsheet, an editor), then run again"},
    {ErrorCode::LockViolation, "LockViolation",
     "another run holds \"Market.Dat\" locked and did not release it in time",
     "wait for the other run to end, or find the program that holds the file and end it"},
    {ErrorCode::UsageError, "UsageError", "wrong command line", "see the program's --help"},
    {ErrorCode::BadData, "BadData",
     "refused: the change cannot be made as asked; nothing was written",
     "correct what the message names, then run again"},
    {ErrorCode::OutputError, "OutputError", "the program's output could not be written",
     "make room on the disk the output goes to, or give it a reader, then run again"},
    {ErrorCode::FileExists, "FileExists", "a file of the name to be created already exists",
     "move the file of that name away, then run again"},
    {ErrorCode::ShortRead, "ShortRead", "short read: the file ends before a whole record",
     "look at the files with market-inspect; restore them from a copy if one was cut short"},
    {ErrorCode::ShortWrite, "ShortWrite",
     "short write: no space left, file too large or quota exceeded",
     "make room on the disk, then run again"},
    {ErrorCode::AmbiguousName, "AmbiguousName",
     "the name matches two or more files when letter case is ignored, and none exactly",
     "rename or remove all but one of them"},
    {ErrorCode::FileNotOpen, "FileNotOpen", "file not open (an internal fault; never expected)",
     "report it with the command that gave it"},
    {ErrorCode::DamagedUndoRecord, "DamagedUndoRecord",
     "an undo record beside \"Market.Dat\" is damaged, or a record it names holds neither its "
     "old nor its new amount; nothing was written",
     "restore \"Market.Dat\" from \"Market.Dat.bak\" if it was kept, then remove the undo "
     "record"},
    {ErrorCode::OtherNames, "OtherNames",
     "\"Market.Dat\" has other names (hard links) or another path (a bind mount), or an undo "
     "record beside it has other names or is a symbolic link; nothing was written",
     "make the file the message names a file of its own: copy it to a new name, then rename "
     "the copy over it (a mounted file: run in its own folder, or unmount it)"},
    {ErrorCode::DivisionByZero, "DivisionByZero", "division by zero",
     "look at the amounts with market-inspect"},
    {ErrorCode::Overflow, "Overflow", "arithmetic overflow: an amount beyond about 1.7e38",
     "look at the amount with market-inspect and set it with market-edit"},
    {ErrorCode::OutOfIntegerRange, "OutOfIntegerRange",
     "the rounded amount lies outside the 32-bit range",
     "look at the amount with market-inspect and set it with market-edit"},
    {ErrorCode::Interrupted, "Interrupted", "interrupted by Ctrl-C or Ctrl-Break",
     "look with market-inspect at what the run wrote before running again"},
};

// The entry of a status, or null for a number the table lacks.
[[nodiscard]] constexpr const StatusEntry* Entry(Status status) noexcept {
  for (const StatusEntry& entry : StatusTable) {
    if (entry.code == status) {
      return &entry;
    }
  }
  return nullptr;
}

// The meaning of a status, or that of a general failure for a number the table lacks.
[[nodiscard]] constexpr std::string_view Meaning(Status status) noexcept {
  const StatusEntry* entry = Entry(status);
  return entry != nullptr ? entry->meaning : "system error";
}

// The next step for a status, or empty.
[[nodiscard]] constexpr std::string_view NextStep(Status status) noexcept {
  const StatusEntry* entry = Entry(status);
  return entry != nullptr ? entry->next : Entry(ErrorCode::GeneralFailure)->next;
}

}  // namespace runtime
