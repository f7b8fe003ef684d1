// The names of the alarm database's tables that the library itself reads. Internal to libfmdb.
#pragma once

namespace Orvofmdb {

// The current-alarm table, shown by the views of createCurAlmTableView.
constexpr const char* kCurAlmTable = "tbl_cur_alm";
// The FDN manager table (fdnid, fdnname) of the object right check.
constexpr const char* kFdnMgrTable = "tbl_fdn_mgr";

}  // namespace Orvofmdb
