// The pool interface's out-of-line destructor (the pool itself is ConnPool).
#include "fmdb/platform/host/OrvoDBConnPool.h"

OrvoDBConnPool::~OrvoDBConnPool() = default;
