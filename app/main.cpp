/*
 * Runs the update pass on the system platform and returns its exit status.
 */
#include "app/update_pass.h"
#include "runtime/system_platform.h"

int main() {
  runtime::SystemPlatform platform;
  return app::RunProgram(platform);
}
