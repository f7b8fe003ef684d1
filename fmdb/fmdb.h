// Umbrella header of the alarm-database library: the SQL access library, the host services and
// every exported class of fmdb.
#pragma once

#include "fmdb/platform/host/host.h"
#include "fmdb/platform/sqlapi/sqlapi.h"

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMId2DButil/CFMId2DButil.h"
#include "fmdb/FMId2DButil/SFMID.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/CTransGuard.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/db_maintain/CFMDBConnectParams.h"
#include "fmdb/fmdb_version.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"
