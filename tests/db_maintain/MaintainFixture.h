// MaintainFixture: a database fixture whose configuration also names a server host and port
// (on PostgreSQL those of the test server, which the pool then really reaches), with helpers for
// reading the maintainer's lines and holding its pool's transactions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TraceCapture.h"

namespace fmdbtest {

class MaintainFixture : public DbFixture {
protected:
    DbConfig makeConfig() const override {
        DbConfig config;
        const char* host = std::getenv("PGHOST");
        const char* port = std::getenv("PGPORT");
        config.m_strServerName = onPostgreSQL() && host != nullptr ? host : "alarm-host";
        config.m_strServerPort = onPostgreSQL() && port != nullptr ? port : "4100";
        return config;
    }
    void TearDown() override {
        Orvofmdb::CDBMaintain::destroy();
        DbFixture::TearDown();
    }

    static Orvofmdb::CDBMaintain* maintainer() { return Orvofmdb::CDBMaintain::instance(); }

    // The result number at the end of the one line of level 5, module 16 that starts with
    // prefix; 0 when there is no such line (or more than one).
    static int resultInLine(const TraceCapture& capture, const std::string& prefix) {
        int found = 0;
        int value = 0;
        for (const std::string& text : capture.texts(5, 16)) {
            if (text.compare(0, prefix.size(), prefix) != 0)
                continue;
            ++found;
            value = std::atoi(text.c_str() + prefix.size());
        }
        return found == 1 ? value : 0;
    }

    // How many transactions the pool lends at once: takes them until one more does not come
    // within a second, then gives them all back.
    static size_t lendableTransactions(OrvoDBConnPool* pool, size_t limit) {
        std::vector<std::unique_ptr<FMAutoTransaction>> held;
        while (held.size() <= limit) {
            auto trans = std::make_unique<FMAutoTransaction>(pool, 1);
            if (trans->getTrans() == nullptr)
                break;
            held.push_back(std::move(trans));
        }
        return held.size();
    }
};

}  // namespace fmdbtest
