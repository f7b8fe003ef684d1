// Progress of a long operation on stderr: a bar redrawn in place on a terminal (rows, rows per
// second, share done and time left when the total is known); on anything else a plain line
// every ten seconds, so logs stay readable; nothing when switched off.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace fmdbctl {

class Progress {
public:
    // label starts each display ("import tbl_x"); total is the amount that means done in the
    // unit given to update (bytes or rows), 0 when unknown. enabled false shows nothing.
    Progress(std::string label, std::uint64_t total, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // rows done so far and the amount done (in the unit of total); meant to be called once a
    // batch (it reads the clock each time).
    void update(std::uint64_t rows, std::uint64_t done);
    // Ends the bar's line on a terminal.
    void finish();

    // Seconds since the start.
    double elapsed() const;

private:
    using Clock = std::chrono::steady_clock;
    void draw(std::uint64_t rows, std::uint64_t done);

    std::string m_strLabel;
    std::uint64_t m_nTotal;
    bool m_bEnabled;
    bool m_bTerminal;
    bool m_bDrawn = false;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

}  // namespace fmdbctl
