// The version text of libfmdb.
#pragma once

#include "fmdb/FMDBExport.h"

FMDB_EXPORT const char* fmdbVersion();
