// The object right check of CFMDBTools: needCheckRight.
#include <sstream>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMDBTools/LibraryTables.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/sqlapi/SACommand.h"

namespace Orvofmdb {

// Returns kFMDBSuccess when at least one row of the given table has a MOid equal to the fdnid of
// an FDN manager row named '*'.
long CFMDBTools::needCheckRight(const std::string& table) {
    long count = 0;
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        SACommand command(guard.ptr(), SAString(), SA_CmdUnknown);
        std::ostringstream statement;
        // The table name is written into the statement unchecked by this method.
        statement << " select count(*) from " << kFdnMgrTable << " t1, " << table
                  << " t2 where t2.MOid = t1.fdnid and t1.fdnname='*'";
        command.setCommandText(statement.str(), SA_CmdUnknown);
        command.Execute();
        if (command.isResultSet() && command.FetchNext())
            count = command.Field(1).asLong();
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::needCheckRight");
        return kFMDBFailure;
    }
    // No match gives the same code as a failed query or a missing connection, so callers cannot
    // tell them apart.
    return count > 0 ? kFMDBSuccess : kFMDBFailure;
}

}  // namespace Orvofmdb
