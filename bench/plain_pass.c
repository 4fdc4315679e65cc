/* The yardstick for the cost of a pass: a plain C program that makes only the file calls
 * of one pass (open both files for reading and writing; for each of 150 records seek and
 * read the market record, seek and read the companion record, seek back and write the
 * market record; close both) and computes nothing. */
#include <fcntl.h>
#include <unistd.h>

int main(void) {
  unsigned char market[18];
  unsigned char zoData[126];
  const int marketFile = open("Market.Dat", O_RDWR);
  const int zoDataFile = open("ZoData.Dat", O_RDWR);
  if (marketFile < 0 || zoDataFile < 0) {
    return 2;
  }
  for (int i = 0; i < 150; ++i) {
    lseek(marketFile, (off_t)i * 18, SEEK_SET);
    if (read(marketFile, market, sizeof market) != sizeof market) return 100;
    lseek(zoDataFile, (off_t)i * 126, SEEK_SET);
    if (read(zoDataFile, zoData, sizeof zoData) != sizeof zoData) return 100;
    lseek(marketFile, (off_t)i * 18, SEEK_SET);
    if (write(marketFile, market, sizeof market) != sizeof market) return 101;
  }
  close(zoDataFile);
  close(marketFile);
  return 0;
}
