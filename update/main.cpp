/*
 * Sets up the platform and the arguments, then returns RunProgram's result as the exit status.
 */
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_arguments.h"
#include "platform/system_platform.h"
#include "update/program.h"

int main(int argc, char** argv) {
  runtime::SystemPlatform platform;
  // Owns the text the views below point into, so it must outlive the call.
  const std::vector<std::string> arguments = runtime::ProgramArguments(argc, argv);
  return app::RunProgram(platform,
                         std::vector<std::string_view>(arguments.begin(), arguments.end()));
}
