// Full disk and read-only file: a child process writes through each writing path of the library
// (ExecuteSQL, the row inserter, the bulk inserter, a pooled transaction) while its file-size
// limit (RLIMIT_FSIZE, SIGXFSZ ignored) leaves no room, or while the file is read-only, and
// reports every outcome. Writes report failure, never success; the earlier rows stay intact;
// once the room or the permission is back, writing resumes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "tests/reliability/ReliabilityFixture.h"

namespace {

using fmdbtest::Pipe;

constexpr int kEarlierRows = 200;
constexpr int kBatchRows = 20;

// One outcome: the ids the write holds, whether the library said it succeeded, and whether it
// ran before (0) or after (1) the room came back.
struct Report {
    std::int32_t m_iFirstId;
    std::int32_t m_iRows;
    std::int32_t m_iOk;
    std::int32_t m_iPhase;
    std::int32_t m_iKind;
};

const char* const kKinds[] = {"ExecuteSQL", "SAInserterHelper", "SABulkInserterHelper",
                              "pooled transaction"};
constexpr int kKindCount = 4;

std::string payload(int id) {
    return "alarm " + std::to_string(id) + " " + std::string(300, 'x');
}

// Writes rows from id on through the path kind; true when the library reported success.
bool writeThrough(int kind, int id, int& rows) {
    switch (kind) {
        case 0: {
            rows = 1;
            const std::string sql =
                "insert into alarm values(" + std::to_string(id) + ", '" + payload(id) + "')";
            return Orvofmdb::CFMDBTools::ExecuteSQL(sql, 1, true) == Orvofmdb::kFMDBSuccess;
        }
        case 1: {
            rows = 1;
            const std::string text = payload(id);
            SAInserterHelper helper;
            helper.setTable("alarm");
            helper.addValue(static_cast<long>(id));
            helper.addValue(text.c_str());
            helper.execute(nullptr);
            return helper.getStatus() == 0;
        }
        case 2: {
            rows = kBatchRows;
            std::vector<int> ids(kBatchRows);
            std::vector<std::string> texts(kBatchRows);
            for (int r = 0; r < kBatchRows; ++r) {
                ids[r] = id + r;
                texts[r] = payload(id + r);
            }
            SABulkInserterHelper helper;
            helper.setTable("alarm");
            helper.addBuffer(&ids);
            helper.addBuffer(&texts);
            helper.execute(kBatchRows, nullptr, {});
            return helper.getStatus() == 0;
        }
        default: {
            rows = 2;
            Orvofmdb::CDBMaintain* maintain = Orvofmdb::CDBMaintain::instance();
            if (maintain->GetDBPool() == nullptr && maintain->Init(5) != Orvofmdb::kFMDBSuccess)
                return false;
            FMAutoTransaction trans(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
            SAConnection* connection = nullptr;
            try {
                connection = trans.getConnPtr()->ptr();
                connection->BeginTrans();
                for (int r = 0; r < rows; ++r) {
                    SACommand insert(connection, "insert into alarm values(:1, :2)");
                    insert.ParamByIndex(0).setAsLong() = id + r;
                    insert.ParamByIndex(1).setAsString() = payload(id + r).c_str();
                    insert.Execute();
                }
                connection->Commit();
                return true;
            } catch (SAException&) {
                if (connection != nullptr)
                    connection->Rollback();
                return false;
            }
        }
    }
}

class FullDiskTest : public fmdbtest::ReliabilityFixture {
protected:
    void SetUp() override {
        ReliabilityFixture::SetUp();
        exec("create table alarm(id integer, text varchar(400))");
        std::string rows;
        for (int id = 1; id <= kEarlierRows; ++id)
            rows += "insert into alarm values(" + std::to_string(id) + ", 'earlier');";
        exec("begin;" + rows + "commit;");
        m_earlier = queryRows("select * from alarm order by id");
    }

    // Runs a child that calls cut() (take the room away), writes through every path until each
    // has failed twice (or 50 rounds), calls restore() and writes once more through each.
    std::vector<Report> runChild(const std::function<bool()>& cut,
                                 const std::function<bool()>& restore) {
        Pipe pipe;
        const pid_t pid = fmdbtest::forkChild([&] {
            pipe.closeRead();
            Orvofm::CFMServiceFlag::instance()->setServiceStatus(fmdbtest::kServiceRunning, 0);
            if (!cut())
                return 2;
            int id = 1000;
            int failures[kKindCount] = {0, 0, 0, 0};
            for (int round = 0; round < 50; ++round) {
                bool allFailedTwice = true;
                for (int kind = 0; kind < kKindCount; ++kind) {
                    int rows = 0;
                    const bool ok = writeThrough(kind, id, rows);
                    const Report report{id, rows, ok, 0, kind};
                    Pipe::writeRecord(pipe.writeEnd(), &report, sizeof report);
                    failures[kind] += ok ? 0 : 1;
                    allFailedTwice = allFailedTwice && failures[kind] >= 2;
                    id += rows;
                }
                if (allFailedTwice)
                    break;
            }
            if (!restore())
                return 3;
            for (int kind = 0; kind < kKindCount; ++kind) {
                int rows = 0;
                const bool ok = writeThrough(kind, id, rows);
                const Report report{id, rows, ok, 1, kind};
                Pipe::writeRecord(pipe.writeEnd(), &report, sizeof report);
                id += rows;
            }
            return 0;
        });
        pipe.closeWrite();
        std::vector<Report> reports = pipe.readAll<Report>();
        EXPECT_EQ(fmdbtest::waitChild(pid), 0);
        return reports;
    }

    // Every reported write present, every failed one absent, the earlier rows as they were;
    // every path failed while the room was gone and succeeded once it was back.
    void verify(const std::vector<Report>& reports, const char* trouble) {
        EXPECT_EQ(integrity(), "ok");
        EXPECT_EQ(queryRows("select * from alarm where id <= " + std::to_string(kEarlierRows) +
                            " order by id"),
                  m_earlier);
        int failed[kKindCount] = {0, 0, 0, 0};
        int resumed[kKindCount] = {0, 0, 0, 0};
        long okRows = 0;
        for (const Report& r : reports) {
            const long long present =
                queryInt("select count(*) from alarm where id >= " + std::to_string(r.m_iFirstId) +
                         " and id < " + std::to_string(r.m_iFirstId + r.m_iRows));
            EXPECT_EQ(present, r.m_iOk ? r.m_iRows : 0)
                << kKinds[r.m_iKind] << " write of id " << r.m_iFirstId << " reported "
                << (r.m_iOk ? "success" : "failure") << " under " << trouble;
            if (r.m_iPhase == 0)
                failed[r.m_iKind] += r.m_iOk ? 0 : 1;
            else
                resumed[r.m_iKind] += r.m_iOk ? 1 : 0;
            okRows += r.m_iOk ? r.m_iRows : 0;
        }
        for (int kind = 0; kind < kKindCount; ++kind) {
            EXPECT_GE(failed[kind], 1) << kKinds[kind] << " never failed under " << trouble;
            EXPECT_EQ(resumed[kind], 1) << kKinds[kind] << " did not resume after " << trouble;
        }
        EXPECT_EQ(queryInt("select count(*) from alarm"), kEarlierRows + okRows);
        std::cout << trouble << ": " << reports.size() << " writes, " << okRows
                  << " rows reported written and present\n";
    }

    std::vector<std::string> m_earlier;
};

TEST_F(FullDiskTest, WritesBeyondTheFileSizeLimitFailAndResumeWhenRoomIsBackSqliteOnly) {
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    struct stat st {};
    ASSERT_EQ(::stat(dbPath().c_str(), &st), 0);
    const rlim_t limit = static_cast<rlim_t>(st.st_size) + 48 * 1024;
    const std::vector<Report> reports = runChild(
        [limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit room{};
            ::getrlimit(RLIMIT_FSIZE, &room);
            room.rlim_cur = limit;
            return ::setrlimit(RLIMIT_FSIZE, &room) == 0;
        },
        [] {
            rlimit room{};
            ::getrlimit(RLIMIT_FSIZE, &room);
            room.rlim_cur = room.rlim_max;
            return ::setrlimit(RLIMIT_FSIZE, &room) == 0;
        });
    verify(reports, "a full disk");
}

// Drops the capability that lets root write into a read-only file, so the permission counts.
bool dropFileOverride() {
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FullDiskTest, WritesIntoAReadOnlyFileFailAndResumeWhenItIsWritableSqliteOnly) {
    const std::string path = dbPath();
    const std::vector<Report> reports =
        runChild([path] { return dropFileOverride() && ::chmod(path.c_str(), 0444) == 0; },
                 [path] { return ::chmod(path.c_str(), 0644) == 0; });
    verify(reports, "a read-only file");
}

}  // namespace
