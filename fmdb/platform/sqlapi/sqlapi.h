// Umbrella header of the SQL access library.
#pragma once

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SADataSource.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAField.h"
#include "fmdb/platform/sqlapi/SAGlobal.h"
#include "fmdb/platform/sqlapi/SAList.h"
#include "fmdb/platform/sqlapi/SAParam.h"
#include "fmdb/platform/sqlapi/SAPooledConnection.h"
#include "fmdb/platform/sqlapi/SASelectStatment.h"
#include "fmdb/platform/sqlapi/SAString.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"
