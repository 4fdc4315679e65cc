#include <string>
#include <string_view>
#include <vector>

#include "platform/program_arguments.h"
#include "platform/system_platform.h"
#include "update/update_pass.h"

int main(int argc, char** argv) {
  runtime::SystemPlatform platform;
  const std::vector<std::string> arguments = runtime::ProgramArguments(argc, argv);
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return app::RunProgram(platform, views);
}
