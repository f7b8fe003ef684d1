// Drawing progress on stderr.
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace fmdbctl {
namespace {

// Shows how far a long operation has come, at a limited rate, on stderr. update drops calls that
// come too soon and passes the others to draw; finish wipes a terminal's bar. m_bDrawn ties them
// together: draw sets it, update reads it to let the first bar through, and finish clears it.
// Nothing here locks, so one thread should make the calls.
constexpr int kBarWidth = 30;
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
constexpr auto kPlainInterval = std::chrono::seconds(10);

}  // namespace

// m_lastDraw starts at the construction time, so plain output stays silent for the first ten
// seconds. It copies m_start, which must stay declared before it in the class.
Progress::Progress(std::string label, std::uint64_t total, bool enabled)
    : m_strLabel(std::move(label)),
      m_nTotal(total),
      m_bEnabled(enabled),
      m_bTerminal(::isatty(STDERR_FILENO) == 1),
      m_start(Clock::now()),
      m_lastDraw(m_start) {}

// Wipes the bar also when an exception ends the operation; after an explicit finish this does
// nothing.
Progress::~Progress() {
    finish();
}

double Progress::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

void Progress::update(std::uint64_t rows, std::uint64_t done) {
    if (!m_bEnabled)
        return;
    // A terminal sees the bar at the first update, then every 200 ms; plain lines come every
    // ten seconds.
    const Clock::time_point now = Clock::now();
    const bool first = m_bTerminal && !m_bDrawn;
    if (!first && now - m_lastDraw < (m_bTerminal ? kTerminalInterval : kPlainInterval))
        return;
    m_lastDraw = now;
    draw(rows, done);
}

void Progress::draw(std::uint64_t rows, std::uint64_t done) {
    const double seconds = elapsed();
    const double rate = seconds > 0 ? static_cast<double>(rows) / seconds : 0.0;
    char figures[160];
    if (m_nTotal > 0 && done > 0) {
        const double share = done >= m_nTotal ? 1.0 : static_cast<double>(done) / m_nTotal;
        // Assumes a steady pace: 10 s spent at a share of 0.25 gives 10 / 0.25 - 10 = 30 s left.
        // The share is above 0 here because done is.
        const double left = seconds / share - seconds;
        std::snprintf(figures, sizeof figures, "%3.0f%% %llu rows, %.0f rows/s, %.0f s left",
                      share * 100.0, static_cast<unsigned long long>(rows), rate,
                      left < 0 ? 0.0 : left);
        if (m_bTerminal) {
            const int filled = static_cast<int>(share * kBarWidth);
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
            // The carriage return goes back to the start of the line, and the escape sequence
            // erases what a longer earlier line left behind.
            std::fprintf(stderr, "\r%s [%s] %s\033[K", m_strLabel.c_str(), bar.c_str(), figures);
        } else {
            std::fprintf(stderr, "%s: %s\n", m_strLabel.c_str(), figures);
        }
    } else {
        std::snprintf(figures, sizeof figures, "%llu rows, %.0f rows/s",
                      static_cast<unsigned long long>(rows), rate);
        if (m_bTerminal)
            std::fprintf(stderr, "\r%s %s\033[K", m_strLabel.c_str(), figures);
        else
            std::fprintf(stderr, "%s: %s\n", m_strLabel.c_str(), figures);
    }
    m_bDrawn = true;
    std::fflush(stderr);
}

void Progress::finish() {
    if (m_bDrawn && m_bTerminal)
        std::fprintf(stderr, "\r\033[K");
    m_bDrawn = false;
}

}  // namespace fmdbctl
