#pragma once

// Where the files of a data directory are, and how their names are shown.

#include <chrono>
#include <string>
#include <string_view>

namespace market {

// How long a run waits for another one to release "Market.Dat". A pass holds it for
// milliseconds, so a lock held longer belongs to a run that is stuck or stopped.
inline constexpr std::chrono::milliseconds LockWait{5000};

// The side files beside "Market.Dat", named by a suffix to the name as opened.
inline constexpr std::string_view UndoSuffix = ".undo";           // of an edit
inline constexpr std::string_view PassUndoSuffix = ".pass-undo";  // of the last pass
inline constexpr std::string_view BackupSuffix = ".bak";
// The history of changes (market/history.h), and ".1" after it for the segment before.
inline constexpr std::string_view HistorySuffix = ".history";
// A file being written before it is renamed into place.
inline constexpr std::string_view TemporarySuffix = ".tmp";

// How a system writes paths. Windows takes a slash as well as a backslash between names,
// but shows backslashes only; POSIX has the slash alone, and a backslash is part of a name.
enum class PathStyle { Posix, Windows };
#if defined(_WIN32)
inline constexpr PathStyle SystemPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle SystemPathStyle = PathStyle::Posix;
#endif

// A path as the system shows it: on Windows every slash becomes a backslash.
[[nodiscard]] std::string NativePath(std::string path, PathStyle style = SystemPathStyle);

// The path of a data file in a directory ("." or empty for the current one), in the
// system's form, with one separator between the two whether or not the directory ends
// with one. A Windows drive alone ("D:") stays relative to that drive's current directory.
[[nodiscard]] std::string PathIn(const std::string& directory, std::string_view name,
                                 PathStyle style = SystemPathStyle);

// A name as it may be shown on a terminal: control characters as \xNN.
[[nodiscard]] std::string Printable(std::string_view name);

}  // namespace market
