// The ID table utility: CFMId2DButil's default kinds, load, save and read of one kind.
#include "fmdb/FMId2DButil/CFMId2DButil.h"

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"
#include "fmdb/platform/sqlapi/SACommand.h"

using Orvofm::FMIDTYPE;
using Orvofm::SFMID;

namespace Orvofmdb {
namespace {

// Moves ID counters between a map keyed by kind and a database table. Loading overlays the table's
// rows on zeroed default records, saving tries an update before an insert, and the single read
// goes to the table without touching any map. Each database operation takes its own guarded
// connection and turns an SAException into a failure code, so nothing carries over from one call
// to the next. The helper here files a fresh record under its kind, replacing an entry already
// there.
void addDefault(std::map<FMIDTYPE, SFMID>& ids, FMIDTYPE kind, const char* name) {
    SFMID id;
    id.m_strName = name;
    ids[kind] = id;
}

}  // namespace

void CFMId2DButil::GetInitCfg(std::map<FMIDTYPE, SFMID>& ids) {
    ids.clear();
    addDefault(ids, Orvofm::ID_LISTID, "ID_LISTID");
    addDefault(ids, Orvofm::ID_PRELOGID, "ID_PRELOGID");
    addDefault(ids, Orvofm::ID_TEMPTABLE, "ID_TEMPTABLE");
    addDefault(ids, Orvofm::ID_CSN, "ID_CSN");
}

long CFMId2DButil::initDBIdFromDB(const std::string& table, std::map<FMIDTYPE, SFMID>& ids) {
    // Done before a connection is asked for, so even a refused guard leaves the defaults and not
    // the caller's old entries.
    GetInitCfg(ids);
    const std::string statement = "select IdType, Id, Timer from " + table;
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        SACommand command(guard.ptr(), statement, SA_CmdUnknown);
        command.setOption("PreFetchRows", 200);
        command.Execute();
        if (command.isResultSet()) {
            // Looked up once, ahead of the loop; each FetchNext puts the new row's values behind
            // these references.
            SAField& kindField = command.Field("IdType");
            SAField& idField = command.Field("Id");
            SAField& timerField = command.Field("Timer");
            while (command.FetchNext()) {
                // Uses find, not operator[], so a row with an unknown kind, say IdType 7, adds no
                // entry to the map. If a kind has two rows, the one fetched later wins.
                auto found = ids.find(static_cast<FMIDTYPE>(kindField.asLong()));
                if (found == ids.end())
                    continue;
                // A row with IdType 2, Id 500 and Timer 30 gives ID_PRELOGID current and stored
                // IDs of 500 and a timer of 30; its name stays the default one.
                found->second.m_lCurId = idField.asLong();
                found->second.m_lDBId = found->second.m_lCurId;
                found->second.m_lTimer = timerField.asLong();
            }
        }
        return kFMDBSuccess;
    } catch (SAException& e) {
        CFMDBTools::showDBErrMsg(e, "CFMId2DButil::createTable");
        return kFMDBFailure;
    }
}

long CFMId2DButil::setDBIdToDB(const std::string& table, long kind, const SFMID& id) {
    // Values as long (64 bits where long is), so a stored ID above 2^31 is written unchanged.
    SAString statement;
    statement.Format("update %s set Id=%ld, Timer=%ld  where IdType=%ld", table.c_str(), id.m_lDBId,
                     id.m_lTimer, kind);
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        SACommand command(guard.ptr(), statement, SA_CmdUnknown);
        command.Execute();
        // A count of 0 is taken to mean that the kind has no row yet. Saving kind 3 with stored ID
        // 120, timer 5 and name ID_TEMPTABLE then inserts (3, 120, 5, 'ID_TEMPTABLE'). A negative
        // count skips the insert.
        if (command.RowsAffected() == 0) {
            // The name is data: its quotes are doubled, so it stays one literal.
            statement.Format("insert into %s values (%ld, %ld, %ld, '%s')", table.c_str(), kind,
                             id.m_lDBId, id.m_lTimer,
                             OrvoCommonUtils::transDBUpdateString(id.m_strName).c_str());
            command.setCommandText(statement, SA_CmdUnknown);
            command.Execute();
        }
        // The count belongs to whichever statement ran last, and the text logged below is that
        // same statement, because the insert reuses the variable.
        if (command.RowsAffected() >= 0)
            return kFMDBSuccess;
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "FMIdMgr::setDBIdToDB update , sql is: %s", statement.GetMultiByteChars());
        return kFMDBFailure;
    } catch (SAException& e) {
        CFMDBTools::showDBErrMsg(e, "CFMId2DButil::setDBIdToDB");
        return kFMDBFailure;
    }
}

long CFMId2DButil::getDBId(const std::string& table, long kind, long& id) {
    SAString statement;
    statement.Format("select Id from %s where IdType=%ld", table.c_str(), kind);
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        SACommand command(guard.ptr(), statement, SA_CmdUnknown);
        command.Execute();
        // Fetches one row at most, with no order requested, and assigns id only once a row has
        // arrived.
        if (command.isResultSet() && command.FetchNext()) {
            id = command.Field("Id").asLong();
            return kFMDBSuccess;
        }
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "FMIdMgr::getDBId getDBId , sql is: %s", statement.GetMultiByteChars());
        return kFMDBFailure;
    } catch (SAException& e) {
        CFMDBTools::showDBErrMsg(e, "CFMId2DButil::getDBId");
        return kFMDBFailure;
    }
}

}  // namespace Orvofmdb
