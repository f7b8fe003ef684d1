// The FDN splitter: the character that joins the levels of an FDN, [host] fdnSplitter of the
// INI file, "," by default.
#pragma once

#include "fmdb/platform/host/HostExport.h"

namespace Orvofm {

class FMHOST_EXPORT CFDNSplitter {
public:
    static CFDNSplitter* instance();
    char getSplitter() const;

private:
    CFDNSplitter();
    char m_cSplitter;
};

}  // namespace Orvofm
