// CFMId2DButil: loads, saves and reads the persistent identifier counters of the ID table, one
// row per kind of identifier.
#pragma once

#include <map>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/FMId2DButil/SFMID.h"

namespace Orvofmdb {

// The ID table is created outside this library with the columns IdType, Id, Timer (integers)
// and a text column in fourth place for the kind's name, in that order (rows are inserted
// without a column list). One row per kind is expected and not enforced.
//
// Static operations only; no state, no lock of its own: saves of one kind from several threads
// are not ordered. Each database operation runs under FMDB_CONNECTION_GUARD and returns 33000 or
// 33002; an SAException is logged with showDBErrMsg and answered 33002, other exceptions pass to
// the caller. The table name is the caller's SQL name and reaches the statement as given; the
// values are written as 64-bit numbers where long is, and the kind's name as a quoted literal
// with its quotes doubled, so that any name is stored as it is.
class FMDB_EXPORT CFMId2DButil {
public:
    CFMId2DButil() = default;
    CFMId2DButil(const CFMId2DButil&) = default;
    // Does nothing: the class has no data.
    CFMId2DButil& operator=(const CFMId2DButil&) { return *this; }

    // Empties ids and fills it with the four known kinds, each with IDs and timer 0 and its
    // name: ID_LISTID, ID_PRELOGID, ID_TEMPTABLE, ID_CSN.
    static void GetInitCfg(std::map<Orvofm::FMIDTYPE, Orvofm::SFMID>& ids);

    // Resets ids with GetInitCfg, then runs "select IdType, Id, Timer from <table>" and sets the
    // current and stored ID (both from Id) and the timer of each kind the map holds; rows of
    // other kinds are ignored. After a failure ids holds the defaults and the rows read so far.
    static long initDBIdFromDB(const std::string& table,
                               std::map<Orvofm::FMIDTYPE, Orvofm::SFMID>& ids);

    // Writes the record's stored ID and timer to the kind's row ("update <table> set Id=<n>,
    // Timer=<n>  where IdType=<kind>"), inserting (kind, stored ID, timer, name) when no row was
    // updated. The current ID is never written. 33002 also when the last statement reports a
    // negative row count (logged with its text).
    static long setDBIdToDB(const std::string& table, long kind, const Orvofm::SFMID& id);

    // The stored ID of the kind's first row into id. 33002, id unchanged, when there is no row
    // (logged with the statement).
    static long getDBId(const std::string& table, long kind, long& id);
};

}  // namespace Orvofmdb
