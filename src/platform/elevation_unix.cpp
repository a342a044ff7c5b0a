#include "platform/elevation.h"

#include <unistd.h>

bool isProcessElevated() { return ::geteuid() == 0; }
