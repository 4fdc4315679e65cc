#include <string_view>
#include <vector>

#include "platform/system_platform.h"
#include "update/program.h"

int main(int argc, char** argv) {
  runtime::SystemPlatform platform;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::RunProgram(platform, arguments);
}
