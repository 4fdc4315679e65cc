// The yardstick of the workbook import's speed: one entry of a zip unpacked, its checksum
// checked, and nothing else done with it, as fast as the library unpacks it. Usage:
// inflate_sheet WORKBOOK ENTRY; ends with 1 if the entry cannot be read whole.

#include <zip.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: inflate_sheet WORKBOOK ENTRY\n", stderr);
    return 64;
  }
  int error = 0;
  zip_t* archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (archive == nullptr) {
    std::fprintf(stderr, "inflate_sheet: cannot open %s\n", argv[1]);
    return 1;
  }
  zip_file_t* entry = zip_fopen(archive, argv[2], 0);
  std::vector<char> buffer(1 << 20);
  zip_int64_t got = entry == nullptr ? -1 : 0;
  zip_uint64_t total = 0;
  while (entry != nullptr && (got = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
    total += static_cast<zip_uint64_t>(got);
  }
  const bool whole = got == 0 && zip_fclose(entry) == 0;
  zip_close(archive);
  if (!whole) {
    std::fprintf(stderr, "inflate_sheet: cannot read %s of %s\n", argv[2], argv[1]);
    return 1;
  }
  std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
  return 0;
}
