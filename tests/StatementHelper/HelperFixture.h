// HelperFixture: a database fixture for the statement helpers: the test driver serving the
// configured client type on the fixture's SQLite file, the singletons the helpers reach torn
// down after each test, and readers of what reached the file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

namespace fmdbtest {

// A configured type text and the client type it gives.
struct ClientCase {
    const char* m_pType;
    SAClient_t m_eClient;
};

inline const ClientCase kSqlite{"sqlite", SA_SQLite_Client};
inline const ClientCase kSybase{"sybase", SA_Sybase_Client};
inline const ClientCase kOracle{"oracle", SA_Oracle_Client};

class HelperFixture : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        useClient(kSqlite);
    }
    void TearDown() override {
        Orvofmdb::CDBMaintain::destroy();
        KTFMTableOperationLockManager::destory();
        m_driver.reset();
        DbFixture::TearDown();
    }

    // Writes the configuration for the client's type text and serves that client through a
    // fresh test driver. The maintainer is dropped, so the next guarded call initialises it.
    TestDriver& useClient(const ClientCase& client) {
        Orvofmdb::CDBMaintain::destroy();
        m_driver.reset();
        DbConfig c = config();
        c.m_strType = client.m_pType;
        writeConfig(c);
        m_driver.emplace(TestDriver::install(client.m_eClient));
        return m_driver->driver();
    }
    TestDriver& driver() { return m_driver->driver(); }

    // An empty configuration file: the connection guard fails at the maintainer's Init.
    void makeUnreachable() {
        Orvofmdb::CDBMaintain::destroy();
        writeConfigText("");
    }

    // Whether the first column of the query's first row is NULL, read through the SQL access
    // library's isNull.
    bool isNullThroughLibrary(const std::string& sql) const {
        std::unique_ptr<SAConnection> connection = openConnection(SA_SQLite_Client);
        SACommand command(connection.get(), SAString(sql));
        command.Execute();
        EXPECT_TRUE(command.FetchNext()) << sql;
        return command.Field(1).isNull();
    }

    // Lines of level 5, module 16 that start with "dberr:" and hold part.
    static int dbErrors(const TraceCapture& capture, const std::string& part) {
        int found = 0;
        for (const std::string& text : capture.texts(5, 16))
            found += text.rfind("dberr:", 0) == 0 && text.find(part) != std::string::npos;
        return found;
    }

private:
    std::optional<TestDriver::Scope> m_driver;
};

}  // namespace fmdbtest
