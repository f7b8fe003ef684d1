// Umbrella header of the alarm-database library: the SQL access library, the host services and
// every exported class of fmdb.
#pragma once

#include "fmdb/platform/host/host.h"
#include "fmdb/platform/sqlapi/sqlapi.h"
