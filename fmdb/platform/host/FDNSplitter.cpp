// The FDN splitter: [host] fdnSplitter of the INI file, read once when first asked for.
// An empty or missing value gives ','; of a longer value the first character counts.
#include "fmdb/platform/host/FDNSplitter.h"

#include "HostConfig.h"

namespace Orvofm {

CFDNSplitter* CFDNSplitter::instance() {
    static CFDNSplitter splitter;
    return &splitter;
}

CFDNSplitter::CFDNSplitter() : m_cSplitter(',') {
    const fmhost::IniFile ini = fmhost::IniFile::load();
    std::string value;
    if (ini.value("host", "fdnSplitter", value) == fmhost::kConfigOk && !value.empty()) {
        m_cSplitter = value[0];
    }
}

char CFDNSplitter::getSplitter() const {
    return m_cSplitter;
}

}  // namespace Orvofm
