// SchemaFixture: a database fixture for the schema and catalog tools, with helpers that choose
// the configured client, make the database unreachable and read the lines the tools wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdb/db_maintain/CDBMaintain.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TraceCapture.h"

namespace fmdbtest {

class SchemaFixture : public DbFixture {
protected:
    void TearDown() override {
        Orvofmdb::CDBMaintain::destroy();
        DbFixture::TearDown();
    }

    // Writes the configuration with the type text typeText ("sqlite", "sybase", "oracle") and
    // database name dbName, and initialises the maintainer from it; returns Init's result.
    int configure(const std::string& typeText, const std::string& dbName = "ALARMDB") {
        DbConfig c = config();
        c.m_strType = typeText;
        c.m_strDbName = dbName;
        writeConfig(c);
        return Orvofmdb::CDBMaintain::instance()->Init(5);
    }

    // A fresh maintainer without a pool and an empty configuration file: every guarded call
    // from now on fails at the maintainer's Init.
    void makeUnreachable() {
        Orvofmdb::CDBMaintain::destroy();
        writeConfigText("");
    }

    // Lines of level 5, module 16 that start with "dberr:" and hold part.
    static int dbErrors(const TraceCapture& capture, const std::string& part) {
        int found = 0;
        for (const std::string& text : capture.texts(5, 16))
            found += text.rfind("dberr:", 0) == 0 && text.find(part) != std::string::npos;
        return found;
    }
};

}  // namespace fmdbtest
