#include "market/data_file_at.h"

#include <string_view>
#include <vector>

#include "market/file_names.h"
#include "market/records.h"
#include "runtime/ascii.h"

namespace market {
namespace {

struct Place {
  std::string folder;  // "." for a bare name
  std::string base;
};

Place PlaceOf(const std::string& name, PathStyle style) {
  const std::size_t separator =
      style == PathStyle::Windows ? name.find_last_of("/\\") : name.rfind('/');
  if (separator == std::string::npos) {
    return {".", FileNameMade(name, style)};
  }
  return {separator == 0 ? name.substr(0, 1) : name.substr(0, separator),
          FileNameMade(name.substr(separator + 1), style)};
}

bool SameFolder(runtime::Platform& platform, const std::string& a, const std::string& b) {
  runtime::FileIdentity first;
  runtime::FileIdentity second;
  return platform.Identify(a, first) == 0 && platform.Identify(b, second) == 0 && first == second;
}

// Both data files, and the side records beside where "Market.Dat" really is (beside its
// name in the directory when it could not be opened).
std::vector<std::string> DataFiles(const std::string& directory, std::string sidePath) {
  if (sidePath.empty()) {
    sidePath = PathIn(directory, MarketFileName);
  }
  std::vector<std::string> data{PathIn(directory, MarketFileName),
                                PathIn(directory, ZoDataFileName), sidePath};
  for (const std::string_view suffix : {UndoSuffix, PassUndoSuffix, BackupSuffix, HistorySuffix}) {
    data.push_back(sidePath + std::string(suffix));
    data.push_back(sidePath + std::string(suffix) + std::string(TemporarySuffix));
  }
  // The history's segment before the current one.
  data.push_back(sidePath + std::string(HistorySuffix) + ".1");
  return data;
}

std::optional<std::string> DataFileWith(runtime::Platform& platform, const std::string& directory,
                                        const std::string& sidePath,
                                        const runtime::FileIdentity& target) {
  for (const std::string& file : DataFiles(directory, sidePath)) {
    runtime::FileIdentity identity;
    if (platform.Identify(file, identity) == 0 && identity == target) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string FileNameMade(std::string name, PathStyle style) {
  if (style != PathStyle::Windows) {
    return name;
  }
  // A drive ("D:name") is no stream; a colon after it starts the name of a stream.
  const char first = name.empty() ? '\0' : name[0];
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'));
  const std::size_t start = drive ? 2 : 0;
  if (const std::size_t stream = name.find(':', start); stream != std::string::npos) {
    name.erase(stream);
  }
  while (name.size() > start && (name.back() == '.' || name.back() == ' ')) {
    name.pop_back();
  }
  return name;
}

std::optional<std::string> DataFileAt(runtime::Platform& platform, const std::string& directory,
                                      const std::string& sidePath, const std::string& name,
                                      PathStyle style) {
  runtime::FileIdentity target;
  const runtime::Status found = platform.Identify(name, target);
  if (found == 0) {
    return DataFileWith(platform, directory, sidePath, target);
  }
  const Place place = PlaceOf(name, style);
  for (const std::string& file : DataFiles(directory, sidePath)) {
    const Place data = PlaceOf(file, style);
    if (runtime::EqualIgnoringCase(place.base, data.base) &&
        SameFolder(platform, place.folder, data.folder)) {
      return file;
    }
  }
  return std::nullopt;
}

std::optional<std::string> DataFileIsOutput(runtime::Platform& platform,
                                            const std::string& directory,
                                            const std::string& sidePath) {
  runtime::FileIdentity output;
  if (platform.IdentifyOutput(output) != 0) {
    return std::nullopt;
  }
  return DataFileWith(platform, directory, sidePath, output);
}

}  // namespace market
