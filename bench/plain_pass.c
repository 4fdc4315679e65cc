/* The yardstick for the cost of a pass: a plain C program that makes only the file calls
 * of one pass and computes nothing but the undo record's checksum. It opens "Market.Dat"
 * for reading and writing, checks it is a plain file, locks it, learns its length, its
 * names and whether the name is a link; looks for the two undo records beside it (none);
 * opens "ZoData.Dat"; for each of 150 records seeks and reads the market record and the
 * companion record; writes the undo record under its temporary name with the permissions
 * of "Market.Dat" (entries, then the header with the checksum), syncs it, renames it into
 * place and syncs the folder; opens it again; seeks back to and writes each market record;
 * syncs "Market.Dat"; writes the one byte that marks the record finished and syncs it;
 * closes all three. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { Records = 150, MarketSize = 18, ZoDataSize = 126, HeaderSize = 48, EntrySize = 20 };

static uint64_t Word(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = value << 8 | bytes[i];
  }
  return value;
}

int main(void) {
  unsigned char market[Records][MarketSize];
  unsigned char zoData[ZoDataSize];
  unsigned char record[HeaderSize + Records * EntrySize];
  struct stat info;
  struct stat named;
  const int marketFile = open("Market.Dat", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (marketFile < 0 || fstat(marketFile, &info) != 0 || !S_ISREG(info.st_mode)) {
    return 2;
  }
  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (fcntl(marketFile, F_OFD_SETLK, &lock) != 0 || fstat(marketFile, &info) != 0 ||
      lstat("Market.Dat", &named) != 0) {
    return 33;
  }
  if (open("Market.Dat.undo", O_RDWR | O_CLOEXEC) >= 0 ||
      open("Market.Dat.pass-undo", O_RDWR | O_CLOEXEC) >= 0) {
    return 104;
  }
  const int zoDataFile = open("ZoData.Dat", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (zoDataFile < 0 || fstat(zoDataFile, &info) != 0) {
    return 2;
  }
  for (int i = 0; i < Records; ++i) {
    lseek(marketFile, (off_t)i * MarketSize, SEEK_SET);
    if (read(marketFile, market[i], MarketSize) != MarketSize) return 100;
    lseek(zoDataFile, (off_t)i * ZoDataSize, SEEK_SET);
    if (read(zoDataFile, zoData, sizeof zoData) != sizeof zoData) return 100;
  }

  /* The undo record: each entry the record's index, its old amount and its new one (here
   * the same), the checksum 64-bit FNV-1a steps over each entry's three words. */
  uint64_t hash = 14695981039346656037ULL;
  memset(record, 0, sizeof record);
  for (int i = 0; i < Records; ++i) {
    unsigned char* entry = record + HeaderSize + i * EntrySize;
    entry[0] = (unsigned char)i;
    memcpy(entry + 8, market[i], 6);
    memcpy(entry + 14, market[i], 6);
    hash = (hash ^ Word(entry, 8)) * 1099511628211ULL;
    hash = (hash ^ Word(entry + 8, 8)) * 1099511628211ULL;
    hash = (hash ^ Word(entry + 16, 4)) * 1099511628211ULL;
  }
  memcpy(record, "MKTUNDO3", 8);
  record[8] = 0x5A;
  record[9] = 'P';
  for (int i = 9; i < 40; ++i) {
    hash = (hash ^ record[i]) * 1099511628211ULL;
  }
  memcpy(record + 40, &hash, 8);
  fstat(marketFile, &info);
  const int temporary =
      open("Market.Dat.pass-undo.tmp",
           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
           info.st_mode & 07777);
  if (temporary < 0 || fchmod(temporary, info.st_mode & 07777) != 0 ||
      write(temporary, record + HeaderSize, sizeof record - HeaderSize) !=
          (ssize_t)(sizeof record - HeaderSize) ||
      pwrite(temporary, record, HeaderSize, 0) != HeaderSize || fdatasync(temporary) != 0 ||
      close(temporary) != 0 || rename("Market.Dat.pass-undo.tmp", "Market.Dat.pass-undo") != 0) {
    return 101;
  }
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0 || close(folder) != 0) {
    return 29;
  }
  const int undo = open("Market.Dat.pass-undo", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (undo < 0) {
    return 2;
  }

  for (int i = 0; i < Records; ++i) {
    lseek(marketFile, (off_t)i * MarketSize, SEEK_SET);
    if (write(marketFile, market[i], MarketSize) != MarketSize) return 101;
  }
  const unsigned char finished = 0x3C;
  if (fdatasync(marketFile) != 0 || pwrite(undo, &finished, 1, 8) != 1 || fdatasync(undo) != 0) {
    return 29;
  }
  close(undo);
  close(zoDataFile);
  close(marketFile);
  return 0;
}
