// SQL filter building of CFMDBTools: getFiltSql, getEscapeString and getFDNFiltSql.
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/host/FDNSplitter.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"

namespace Orvofmdb {

std::string CFMDBTools::getFiltSql(const std::string& text, EEscType kind) {
    switch (kind) {
        case ESC_UPDATE:
            return OrvoCommonUtils::transDBUpdateString(text);
        case ESC_SEARCH_UPDATE:
            return OrvoCommonUtils::transDBUpdateString(OrvoCommonUtils::transDBSearchString(text));
        case ESC_SEARCH:
            return OrvoCommonUtils::transDBSearchString(text);
    }
    return text;
}

std::string CFMDBTools::getEscapeString() {
    return OrvoCommonUtils::getEscapeString();
}

std::string CFMDBTools::getFDNFiltSql(const std::string& fdn, int mode, const std::string& column,
                                      bool trimFlag) {
    // Negative modes are as unknown as those above 3.
    const unsigned int matchMode = static_cast<unsigned int>(mode);
    if (matchMode > 3)
        return std::string();

    const char splitter = Orvofm::CFDNSplitter::instance()->getSplitter();
    std::string prefix = fdn;
    if (trimFlag && !prefix.empty() && prefix.back() == splitter)
        prefix.pop_back();  // one splitter only

    const std::string equal = getFiltSql(fdn, ESC_UPDATE);
    // The FDNs below: the prefix, one splitter, anything. The splitter is escaped as the prefix
    // is, so that a splitter such as '/' or '_' matches itself (a ',' is unchanged).
    const std::string below = getFiltSql(prefix + splitter, ESC_SEARCH_UPDATE) + "%' ";
    const std::string escape = getEscapeString();
    switch (matchMode) {
        case 0:
            return " (" + column + " = '" + equal + "' or " + column + " like '" + below + escape +
                   ") ";
        case 1:
            return " " + column + " = '" + equal + "' ";
        case 2:
            return " " + column + " like '" + below + escape;
        default:
            return " (" + column + " <> '" + equal + "' and " + column + " not like '" + below +
                   escape + ") ";
    }
}

}  // namespace Orvofmdb
