// The pool interface's out-of-line members (the pool itself is ConnPool).
#include "fmdb/platform/host/OrvoDBConnPool.h"

#include "fmdb/platform/sqlapi/SAException.h"

OrvoDBConnPool::~OrvoDBConnPool() = default;

std::unique_ptr<SAConnection> OrvoDBConnPool::openConnection() {
    throw SAException(SA_Library_Error, 0, "this pool opens no connection of its own");
}
