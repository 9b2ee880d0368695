// The summary's mean rate against the engine's own, for workers that really
// moved files over 127.0.0.1 and one that failed before moving a byte.
#include "cli/TransferReport.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace {

using quillpost::cli::Outcome;
using quillpost::cli::OutcomeContext;
using quillpost::cli::OutcomeOf;
using quillpost::cli::TransferReport;

class TransferReportTest : public testsupport::TempDirTest {};

TEST_F(TransferReportTest, MeanRateIsTheBundlesOwnOnBothSidesOverEveryEndedWorker) {
    const std::string in = tmp.file("in");
    mkdir(in.c_str(), 0755);
    vell::incoming_connection_handler listener(in.c_str(), rawpeer::Loopback(0));
    ASSERT_FALSE(listener.setup_failed());
    const PeerAddress destination = rawpeer::Loopback(listener.port());

    vell::sending_bundle sending;
    const int sizes[] = {0, 1000, 300000, 2000000};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        testsupport::write_file(tmp.file(name), testsupport::random_bytes(sizes[i], i));
        sending.start_sending(tmp.path().c_str(), name.c_str(), destination);
    }
    // Counted in n with a rate of 0, as the bundle counts it.
    sending.start_sending(tmp.path().c_str(), "missing", destination);
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            return sending.count_active() == 0 && listener.count_active() == 0 &&
                   listener.count_completed() == 4;
        },
        std::chrono::seconds(60)));

    struct Side {
        vell::thread_bundle& bundle;
        double expected;
        bool receiving;
    } sides[] = {{sending, sending.average_rate(), false},
                 {listener, listener.average_rate(), true}};
    for (Side& side : sides) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): closed below, after the report.
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        TransferReport report(sink, side.receiving, false);
        // The report folds each worker in as it is reaped, keeping nothing of
        // the bundle, as the command line does while others still run.
        side.bundle.reap_finished([&](const vell::socket_thread& w) {
            OutcomeContext context;
            context.receiving = side.receiving;
            report.Add(OutcomeOf(w.snapshot(), context));
        });
        EXPECT_EQ(side.bundle.count(), 0);
        std::fclose(sink); // NOLINT(cppcoreguidelines-owning-memory): the one tmpfile made above
        EXPECT_GT(side.expected, 0.0);
        EXPECT_DOUBLE_EQ(report.mean_rate(), side.expected) << "receiving " << side.receiving;
    }
}

// A file that never started is told in the same shape as one that ended, so
// that a reader of the JSON lines finds every field on every transfer.
TEST_F(TransferReportTest, ANotStartedFileHasTheFieldsOfAnEndedOne) {
    const std::string path = tmp.file("report.json");
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): closed below, after the report.
    std::FILE* sink = std::fopen(path.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    TransferReport report(sink, false, true);
    Outcome ended;
    ended.name = "sent.bin";
    ended.ok = true;
    ended.attempts = 2;
    report.Add(ended);
    report.AddNotStarted(tmp.file("later.bin"));
    std::fclose(sink); // NOLINT(cppcoreguidelines-owning-memory): the one file opened above
    std::istringstream lines(testsupport::read_file(path));
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 2u);
    const auto keys = [](const nlohmann::json& j) {
        std::set<std::string> names;
        for (const auto& item : j.items())
            names.insert(item.key());
        return names;
    };
    EXPECT_EQ(keys(objects[1]), keys(objects[0]));
    EXPECT_EQ(objects[1].value("attempts", -1), 0);
}

} // namespace
