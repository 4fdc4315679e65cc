#pragma once

// The platform of the system the program is built for.

#if defined(_WIN32)
#include "platform/windows_platform.h"
namespace runtime {
using SystemPlatform = WindowsPlatform;
}
#else
#include "platform/posix_platform.h"
namespace runtime {
using SystemPlatform = PosixPlatform;
}
#endif
