// Helpers of the pool manager: the client type of a configured type text and the text of a
// database exception.
#pragma once

#include <string>

#include "fmdb/platform/host/HostExport.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAException.h"

// "oracle", "sybase", "sqlite", "postgresql" (any case) to their SAClient_t; anything else
// SA_Client_NotSpecified.
FMHOST_EXPORT SAClient_t GetDBType(const std::string& typeText);

// One line naming the error class, native code, position and message.
FMHOST_EXPORT std::string DBExeptionToStr(SAException& e);
