// Writes the sample pair of data files into a directory (see SamplePairs).

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/data_files.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Truncating keeps the tail of a longer old file from surviving. If the open fails, the stream
  // stays failed and the write does nothing, so the test at the end covers both.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample DIR\n");
    return 2;
  }
  const std::string directory = argv[1];
  const tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
  // The second file is not tried when the first fails; a first file already written stays when the
  // second fails.
  if (!WriteFile(directory + "/Market.Dat", files.market) ||
      !WriteFile(directory + "/ZoData.Dat", files.zoData)) {
    std::fprintf(stderr, "make-sample: cannot write into %s\n", directory.c_str());
    return 1;
  }
  return 0;
}
