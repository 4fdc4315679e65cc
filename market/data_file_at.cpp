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

Place PlaceOf(const std::string& name) {
  const std::size_t separator =
      SystemPathStyle == PathStyle::Windows ? name.find_last_of("/\\") : name.rfind('/');
  if (separator == std::string::npos) {
    return {".", name};
  }
  return {separator == 0 ? name.substr(0, 1) : name.substr(0, separator),
          name.substr(separator + 1)};
}

bool SameFolder(runtime::Platform& platform, const std::string& a, const std::string& b) {
  runtime::FileIdentity first;
  runtime::FileIdentity second;
  return platform.Identify(a, first) == 0 && platform.Identify(b, second) == 0 && first == second;
}

}  // namespace

std::optional<std::string> DataFileAt(runtime::Platform& platform, const std::string& directory,
                                      const std::string& sidePath, const std::string& name) {
  std::vector<std::string> data{PathIn(directory, MarketFileName),
                                PathIn(directory, ZoDataFileName), sidePath};
  for (const std::string_view suffix : {UndoSuffix, PassUndoSuffix, BackupSuffix}) {
    data.push_back(sidePath + std::string(suffix));
    data.push_back(sidePath + std::string(suffix) + std::string(TemporarySuffix));
  }
  runtime::FileIdentity target;
  const runtime::Status found = platform.Identify(name, target);
  const Place place = PlaceOf(name);
  for (const std::string& file : data) {
    runtime::FileIdentity identity;
    if (found == 0) {
      if (platform.Identify(file, identity) == 0 && identity == target) {
        return file;
      }
    } else if (runtime::EqualIgnoringCase(place.base, PlaceOf(file).base) &&
               SameFolder(platform, place.folder, PlaceOf(file).folder)) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace market
