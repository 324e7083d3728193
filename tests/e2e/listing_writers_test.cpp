// A file tosser appends entries to a listing (open, append, close, no lock)
// while the night rewrites it: over two nights every appended line is kept
// exactly once and in order, and every download is counted where it belongs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

constexpr int kEntries = 20000;
constexpr int kRuns = 20;

std::string Name(char letter, int n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%c%04d.ZIP", letter, n);
    return buf;
}

std::string Entry(char letter, int n) { return Name(letter, n) + "    12345  " + std::string(1, letter) + " file"; }

// Downloaded every night: every 7th entry and the last, whose count line is
// still to come where the listing ended when the night opened it.
bool Downloaded(int n) { return n % 7 == 0 || n == kEntries; }

class ListingWriters : public CountingRun {
protected:
    // Appends a new entry every 2 ms until stopped; `written` is how many.
    void StartWriter() {
        writer_ = std::thread([this] {
            const std::string path = tree.Path("FILES/FILES.BBS");
            while (!stop_) {
                std::ofstream(path, std::ios::binary | std::ios::app) << Entry('W', written_ + 1) << "\r\n";
                ++written_;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    int StopWriter() {
        stop_ = true;
        writer_.join();
        return written_;
    }

    void TearDown() override {
        if (writer_.joinable()) StopWriter();
    }

    std::thread writer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> written_{0};
};

TEST_F(ListingWriters, EveryAppendedLineIsKeptOnceInOrderAndTheCountsAreRight) {
    std::vector<std::string> listing, log;
    for (int n = 1; n <= kEntries; ++n) {
        listing.push_back(Entry('F', n));
        listing.push_back("  about " + Name('F', n));
        if (Downloaded(n)) log.push_back(Download(Name('F', n)));
    }
    tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\FILES.BBS\r\n");

    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        tree.Write("FILES/FILES.BBS", Crlf(listing));
        tree.Write("BBS/DOWNLOAD.TXT", Crlf(log));
        stop_ = false;
        written_ = 0;
        StartWriter();
        // The night starts once the writer is at work.
        while (written_ == 0) std::this_thread::yield();
        RunResult first = Run();
        int appended = StopWriter();
        ASSERT_EQ(first.exitCode, 0) << first.err;

        // The second night counts one of the appended entries as well.
        std::vector<std::string> second = log;
        second.push_back(Download(Name('W', 1)));
        tree.Write("BBS/DOWNLOAD.TXT", Crlf(second));
        RunResult next = Run();
        ASSERT_EQ(next.exitCode, 0) << next.err;

        std::vector<std::string> expected;
        for (int n = 1; n <= kEntries; ++n) {
            expected.push_back(Entry('F', n));
            expected.push_back("  about " + Name('F', n));
            if (Downloaded(n)) expected.push_back(CountLine("2"));
        }
        for (int n = 1; n <= appended; ++n) {
            expected.push_back(Entry('W', n));
            if (n == 1) expected.push_back(CountLine("1"));
        }
        std::string got = tree.Read("FILES/FILES.BBS");
        std::string want = Crlf(expected);
        if (got != want) {
            // Where they part, with a little on either side.
            std::size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
            std::size_t from = at > 300 ? at - 300 : 0;
            FAIL() << appended << " lines appended; from byte " << from << " expected\n"
                   << Visible(want.substr(from, 600)) << "\ngot\n"
                   << Visible(got.substr(from, 600));
        }
    }
}

}  // namespace
