// collect under resource limits set with prlimit on the child: few descriptors, little
// address space, threads that cannot be made. It never aborts: every query ends with a
// line or a reason, or the program stops with a message and status 2.
#include "data/history.h"
#include "support/catalogue.h"
#include "support/cli.h"
#include "support/sanitized.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

using test::kSanitized;

constexpr int kSites = 40;

class LimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" +
                               test::CountEngineXml("t", "E", server.Url("/gbk/count?n=1230&amp;s={$SITE}"),
                                                    server.Url("/gbk/count?n=77&amp;l={$SITE}")) +
                               "</SearchEngines>");
        std::string sites;
        for (int i = 0; i < kSites; ++i)
            sites += "<Site Target=\"site" + std::to_string(i) + ".test\"/>";
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites>" + sites + "</WebSites>");
    }

    // collect of every site under the limits (prlimit's options); a run that hangs is
    // killed by the watchdog and fails the test by its status.
    test::CliResult Collect(const std::string& limits) const {
        return test::RunCli("--workspace '" + ws.path().string() + "' collect --all-engines --all-sites",
                            "MORVANE_ASSUME_ONLINE=1 timeout -s KILL 120 prlimit " + limits + " --");
    }

    size_t LinesOnDisk() const {
        size_t n = 0;
        for (int i = 0; i < kSites; ++i) {
            for (const char* kind : {"S_", "L_"}) {
                const std::filesystem::path file = ws / "data" / (kind + ("site" + std::to_string(i)) + ".test.dat");
                if (std::filesystem::exists(file))
                    n += ReadHistoryLines(file).size();
            }
        }
        return n;
    }

    // A run that got going: its summary, a reason after every failure, and as many lines
    // in the history as it says it wrote.
    void ExpectAccountedRun(const test::CliResult& r) const {
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.out;
        const std::string summary = "queries started: " + std::to_string(2 * kSites) + ", lines written: ";
        const size_t at = r.out.find(summary);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t written = std::stoul(r.out.substr(at + summary.size()));
        EXPECT_EQ(LinesOnDisk(), written);
        size_t failed = 0;
        for (size_t pos = 0; (pos = r.out.find("\nfailed: ", pos)) != std::string::npos; ++pos) {
            ++failed;
            const size_t end = r.out.find('\n', pos + 1);
            const std::string line = r.out.substr(pos + 1, end - pos - 1);
            // "failed: ENGINE | NODE | REASON"
            const size_t reason = line.rfind(" | ");
            ASSERT_NE(reason, std::string::npos) << line;
            EXPECT_GT(line.size(), reason + 3) << "a failure without its reason: " << line;
        }
        EXPECT_EQ(written + failed, static_cast<size_t>(2 * kSites)) << r.out;
        EXPECT_EQ(r.status == 0, failed == 0) << r.out;
    }

    test::TestServer server{64};
    TempDir ws;
};

// The limit leaves the run a descriptor or two for its transfers and its history files;
// what cannot be opened (the history lock among them) fails its query with the cause.
TEST_F(LimitsTest, SixteenDescriptorsFailQueriesWithTheirCauseAndNeverAbort) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
    const test::CliResult r = Collect("--nofile=16:16");
    ExpectAccountedRun(r);
    EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
}

// Threads that need more address space than the limit leaves (a stack of 1 GB each):
// the engine cannot start, on any number of cores.
TEST_F(LimitsTest, ThreadsThatCannotBeMadeStopCollectWithItsReason) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer build needs the address space the limit takes away";
    const test::CliResult r = Collect("--as=419430400 --stack=1073741824");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("无法启动采集：无法创建线程（"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("queries started"), std::string::npos) << r.out;
    EXPECT_EQ(LinesOnDisk(), 0u);
    // Nothing of the run began: no journal either.
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "runs.log"));
}

// Little address space: however far the run gets on this machine (its threads, the
// allocator's arenas), it ends with its summary or with a message and status 2.
TEST_F(LimitsTest, SmallAddressSpacesEndTheRunOrStopItWithAMessage) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer build needs the address space the limit takes away";
    for (const int mb : {100, 200, 400}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        std::filesystem::remove_all(ws / "data");
        const test::CliResult r = Collect("--as=" + std::to_string(mb * 1024 * 1024));
        if (r.status == 2) {
            const bool explained = r.out.find("morvane-cli: 内存不足") != std::string::npos ||
                                   r.out.find("无法启动采集：") != std::string::npos;
            EXPECT_TRUE(explained) << r.out;
            EXPECT_EQ(r.out.find("queries started"), std::string::npos) << r.out;
        } else {
            ExpectAccountedRun(r);
        }
    }
}

} // namespace
} // namespace morvane
