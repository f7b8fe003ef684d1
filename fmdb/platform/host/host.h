// Umbrella header of the host services and the operating-system layer under them.
#pragma once

#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/FDNSplitter.h"
#include "fmdb/platform/host/FuncTraceWrapper.h"
#include "fmdb/platform/host/OrvoCipher.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"
#include "fmdb/platform/host/OrvoDBConnPool.h"
#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "fmdb/platform/host/Setting.h"
#include "fmdb/platform/host/SysConfigure.h"
#include "fmdb/platform/host/TraceClient.h"
#include "fmdb/platform/os/Sleep.h"
#include "fmdb/platform/os/SystemTime.h"
#include "fmdb/platform/os/ThreadId.h"
