#include "app/update_pass.h"
#include "runtime/posix_platform.h"

int main() {
  runtime::PosixPlatform platform;
  return app::RunProgram(platform);
}
