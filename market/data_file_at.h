#pragma once

// Whether a file that a program is about to write for the user (an export) would be one
// of the files of the data directory, which no export may replace.

#include <optional>
#include <string>

#include "market/file_names.h"
#include "platform/platform.h"

namespace market {

// The data file or side record that a name reaches, or nothing: "Market.Dat" and
// "ZoData.Dat" of the directory, and beside sidePath, where "Market.Dat" really is (empty
// for beside its name in the directory), its
// undo records, its backup and the temporaries of each. Compared by identity where
// something stands at the name, whatever name reaches it (another spelling, a link, a
// path through another folder), and otherwise by folder and name, letter case aside, as
// the programs find them, and as the system makes the file a name creates: on Windows
// (FileNameMade), "Market.Dat.undo." and "Market.Dat:x" reach "Market.Dat.undo" and
// "Market.Dat".
[[nodiscard]] std::optional<std::string> DataFileAt(runtime::Platform& platform,
                                                    const std::string& directory,
                                                    const std::string& sidePath,
                                                    const std::string& name,
                                                    PathStyle style = SystemPathStyle);
// The name of the file that creating one of the name (a name within a folder) makes or
// reaches. Windows drops the dots and spaces that end a name, and a name with a colon
// after the drive names a stream of the file named before the colon ("Market.Dat:x",
// "Market.Dat::$DATA"); POSIX takes the name as it is.
[[nodiscard]] std::string FileNameMade(std::string name, PathStyle style = SystemPathStyle);
// The same for the file standard output writes to, by its identity.
[[nodiscard]] std::optional<std::string> DataFileIsOutput(runtime::Platform& platform,
                                                          const std::string& directory,
                                                          const std::string& sidePath);

}  // namespace market
