// Tests of the trace capture: it sees detail lines of every module while it lives and gives the
// trace client its configured level back at its end.
#include <gtest/gtest.h>

#include <ace/Message_Block.h>

#include "fmdb/platform/host/TraceClient.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TraceCapture.h"

namespace fmdbtest {
namespace {

using Orvocommon::TraceClient;

void write(Orvocommon::_ETraceLevel level, int module, const char* text) {
    TraceClient* client = TraceClient::Instance();
    if (client->checkValid(level, module))
        client->trace(level, module, client->setBody("%s", text));
}

class TraceCaptureTest : public DbFixture {
protected:
    DbConfig makeConfig() const override {
        DbConfig config;
        config.m_strTraceLevel = "5";
        config.m_strTraceModules = "16";
        return config;
    }
    void SetUp() override {
        DbFixture::SetUp();
        TraceClient::Instance()->reload();
    }
};

TEST_F(TraceCaptureTest, CapturesEveryLevelAndModuleWhileItLives) {
    {
        TraceCapture capture;
        write(Orvocommon::TRACE_DETAIL, 88, "detail of 88");
        write(Orvocommon::TRACE_ERROR, 16, "error of 16");
        write(Orvocommon::TRACE_ERROR, 16, "error of 16");

        EXPECT_TRUE(capture.has(2, 88, "detail of 88"));
        EXPECT_FALSE(capture.has(2, 16, "detail of 88"));  // level and module both count
        EXPECT_EQ(capture.count(5, 16, "error of 16"), 2);
        EXPECT_TRUE(capture.hasContaining(5, 16, "of 1"));
        EXPECT_FALSE(capture.has(5, 16, "error of"));  // has() wants the whole text
        EXPECT_EQ(capture.texts(),
                  (std::vector<std::string>{"detail of 88", "error of 16", "error of 16"}));
        EXPECT_TRUE(capture.anyContains("detail"));

        capture.clear();
        write(Orvocommon::TRACE_INFO, 16, "after clear");
        EXPECT_EQ(capture.texts(), (std::vector<std::string>{"after clear"}));
    }
    // The configured level 5 and module 16 hold again.
    EXPECT_FALSE(TraceClient::Instance()->checkValid(Orvocommon::TRACE_DETAIL, 16));
    EXPECT_FALSE(TraceClient::Instance()->checkValid(Orvocommon::TRACE_ERROR, 88));
    EXPECT_TRUE(TraceClient::Instance()->checkValid(Orvocommon::TRACE_ERROR, 16));
}

}  // namespace
}  // namespace fmdbtest
