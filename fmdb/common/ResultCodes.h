// The library's result codes, shared by every layer of libfmdb.
#pragma once

namespace Orvofmdb {

constexpr int kFMDBSuccess = 33000;
constexpr int kFMDBFailure = 33002;
// Failure value of the operations whose connection guard fails with its own code.
constexpr int kFMDBGuardFailure = 33038;
// CDBMaintain::Init: the pool manager returned no pool.
constexpr int kFMDBNoPool = 33201;
// CDBMaintain::Init: an SAException while setting the global option or opening the pool.
constexpr int kFMDBPoolException = 33720;

}  // namespace Orvofmdb
