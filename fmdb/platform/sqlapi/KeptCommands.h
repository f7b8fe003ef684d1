// KeptCommands: the commands a connection keeps between uses, by text, for
// SAConnection::keptCommand; the most recently used first, at most kCapacity of them.
// Internal to libsqlapi. Used by the connection's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fmdb/platform/sqlapi/SACommand.h"

namespace sqlapi {

class KeptCommands {
public:
    static constexpr std::size_t kCapacity = 8;

    // The command for text, made on connection when there is none (made tells); the least
    // recently used one goes when the list is full.
    SACommand& find(SAConnection* connection, const SAString& text, bool& made) {
        const std::string& key = text.str();
        // Mostly the text of the command used last: found without moving anything.
        if (!m_vecCommands.empty() && m_vecCommands[0].first == key)
            return *m_vecCommands[0].second;
        for (std::size_t i = 1; i < m_vecCommands.size(); ++i) {
            if (m_vecCommands[i].first == key) {
                auto first = m_vecCommands.begin();
                std::rotate(first, first + static_cast<std::ptrdiff_t>(i),
                            first + static_cast<std::ptrdiff_t>(i) + 1);
                return *m_vecCommands[0].second;
            }
        }
        auto command = std::make_unique<SACommand>(connection, text, SA_CmdUnknown);
        made = true;
        if (m_vecCommands.size() == kCapacity)
            m_vecCommands.pop_back();
        m_vecCommands.insert(m_vecCommands.begin(), {key, std::move(command)});
        return *m_vecCommands[0].second;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<SACommand>>> m_vecCommands;
};

}  // namespace sqlapi
