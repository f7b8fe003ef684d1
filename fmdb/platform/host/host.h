// Umbrella header of the host services and the operating-system layer under them.
#pragma once

#include "fmdb/platform/os/Sleep.h"
#include "fmdb/platform/os/SystemTime.h"
#include "fmdb/platform/os/ThreadId.h"
