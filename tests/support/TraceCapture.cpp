// TraceCapture over the trace client's in-memory capture.
#include "tests/support/TraceCapture.h"

#include <sstream>

namespace fmdbtest {

using Orvocommon::TraceClient;
using Orvocommon::TraceEntry;

// Records what the trace client captures between construction and destruction and offers it
// filtered by level, module and text. The readers all go through entries(), which copies the
// client's whole capture and drops the first m_nSkip entries, so filters, counts and dump() see
// the same window. The client is configured before the capture starts, and the capture stops
// before the client reloads.
TraceCapture::TraceCapture() {
    TraceClient* client = TraceClient::Instance();
    client->configure(Orvocommon::TRACE_DETAIL, "all");
    client->startCapture();
    // Entries the client already holds here stay hidden: with 4 held, the first one reported is
    // index 4.
    m_nSkip = client->capturedEntries().size();
}

TraceCapture::~TraceCapture() {
    TraceClient* client = TraceClient::Instance();
    client->stopCapture();
    client->reload();
}

std::vector<TraceEntry> TraceCapture::entries() const {
    std::vector<TraceEntry> all = TraceClient::Instance()->capturedEntries();
    // Keeps the erase below inside the vector should the capture hold fewer entries than m_nSkip;
    // equal sizes mean nothing new.
    if (m_nSkip >= all.size())
        return {};
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m_nSkip));
    return all;
}

std::vector<std::string> TraceCapture::texts() const {
    std::vector<std::string> out;
    for (const TraceEntry& e : entries())
        out.push_back(e.m_strText);
    return out;
}

std::vector<std::string> TraceCapture::texts(int level, int module) const {
    std::vector<std::string> out;
    for (const TraceEntry& e : entries())
        if (e.m_iLevel == level && e.m_iModule == module)
            out.push_back(e.m_strText);
    return out;
}

bool TraceCapture::has(int level, int module, const std::string& text) const {
    return count(level, module, text) > 0;
}

int TraceCapture::count(int level, int module, const std::string& text) const {
    int n = 0;
    for (const TraceEntry& e : entries())
        n += (e.m_iLevel == level && e.m_iModule == module && e.m_strText == text) ? 1 : 0;
    return n;
}

bool TraceCapture::hasContaining(int level, int module, const std::string& part) const {
    return countContaining(level, module, part) > 0;
}

int TraceCapture::countContaining(int level, int module, const std::string& part) const {
    int n = 0;
    for (const TraceEntry& e : entries()) {
        n += (e.m_iLevel == level && e.m_iModule == module &&
              e.m_strText.find(part) != std::string::npos)
                 ? 1
                 : 0;
    }
    return n;
}

bool TraceCapture::anyContains(const std::string& part) const {
    for (const TraceEntry& e : entries())
        if (e.m_strText.find(part) != std::string::npos)
            return true;
    return false;
}

void TraceCapture::clear() {
    // entries() has already taken off m_nSkip, so only the visible ones are added: 3 skipped and 5
    // visible give 8. The client's own capture stays untouched.
    m_nSkip += entries().size();
}

std::string TraceCapture::dump() const {
    std::ostringstream out;
    for (const TraceEntry& e : entries())
        out << "L" << e.m_iLevel << " M" << e.m_iModule << " " << e.m_strText << "\n";
    return out.str();
}

}  // namespace fmdbtest
