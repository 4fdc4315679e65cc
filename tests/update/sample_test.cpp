// The bundled sample files are the ones make-sample writes.

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

TEST(Sample, MatchesItsGenerator) {
  const tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
  EXPECT_EQ(testing_support::ReadBytes(std::filesystem::path(SAMPLE_DIR) / "Market.Dat"),
            files.market);
  EXPECT_EQ(testing_support::ReadBytes(std::filesystem::path(SAMPLE_DIR) / "ZoData.Dat"),
            files.zoData);
}

}  // namespace
