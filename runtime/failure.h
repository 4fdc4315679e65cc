#pragma once

// A failure as a program reports it: its status, and what was being done to which file
// ("opening amounts.csv", "writing the report"). Shared by the front end, the market
// layer and the programs.

#include <string>

#include "runtime/status.h"

namespace runtime {

struct Failure {
  Status status = 0;
  std::string what;
};

}  // namespace runtime
