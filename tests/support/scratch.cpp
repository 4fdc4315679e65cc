/*
 * Gives tests a uniquely named temporary directory that lives as long as its ScratchDir object,
 * and helpers that read and write whole files byte for byte or split simple CSV text, throwing
 * when a file cannot be used.
 */
#include "tests/support/scratch.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::random_device entropy;
  // Two 32-bit draws fill the 64-bit seed, which makes equal names in parallel test runs unlikely.
  std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) | entropy());
  for (int attempt = 0; path_.empty(); ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("market-test-" + std::to_string(random()));
    // False means that the name is taken, so another is tried; other failures throw at once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
    } else if (attempt > 100) {
      throw std::runtime_error("cannot make a scratch directory");
    }
  }
  // Set explicitly because the umask may have removed access for other users at creation.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    // getline yields no field after a final comma, so "a,b," needs this to give three fields. An
    // empty line gives a row without fields.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace testing_support
