// Helpers for whole runs of the counter in a fresh BBS tree: drive C: is the
// tree, the program runs in C:\BBS, and screens and files are compared byte
// for byte.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bbs_tree.h"

namespace counting_run {

using testing_support::RunResult;
using testing_support::TempTree;
using testing_support::Visible;

inline const std::string kBanner = "\r\nTallymere Version 1.3 \r\nA download counter for BBS file listings\r\n\r\n";
inline const std::string kImportHead = "Reading from DOWNLOAD.TXT file and converting to DATA files\r\n\r\nWorking";
inline const std::string kCountPrefix = "                               | Times Downloaded: ";

using testing_support::Crlf;

inline std::string CountLine(const std::string& count) { return kCountPrefix + count; }

// A download line as the BBS writes it.
inline std::string Download(const std::string& file) { return "(D),JOHN DOE,08-14-2026,21:05," + file + ",Z,2,1150"; }

inline std::vector<std::string> Downloads(const std::string& file, int times) {
    return std::vector<std::string>(static_cast<std::size_t>(times), Download(file));
}

// The progress marks shown for a log of n lines (dots at steps 1, 3, 6, 9,
// rubbed out at 10, 13, 16, 19 of every 20).
inline std::string Marks(int lines) {
    std::string s;
    for (int i = 1; i <= lines; ++i) {
        int step = (i - 1) % 20 + 1;
        if (step == 1 || step == 3 || step == 6 || step == 9) s += ".";
        if (step == 10 || step == 13 || step == 16 || step == 19) s += "\b \b";
    }
    return s;
}

// The screen up to the end of the import of a log of n lines.
inline std::string ImportScreen(int logLines) { return kBanner + kImportHead + Marks(logLines) + "\r\n"; }

inline std::string ShowCount(const std::string& matchKey13, const std::string& count) {
    return matchKey13 + ":  " + count + "\r\n";
}

// The location "SSSS:OOOO" of a line "Runtime error NNN at SSSS:OOOO." with
// CR LF that makes up the whole text; empty when the text is anything else.
inline std::string RunTimeErrorLocation(const std::string& text, const std::string& code3) {
    const std::string head = "Runtime error " + code3 + " at ";
    if (text.size() != head.size() + 9 + 3 || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - 3, 3, ".\r\n") != 0)
        return {};
    std::string where = text.substr(head.size(), 9);
    for (std::size_t i = 0; i < where.size(); ++i) {
        char c = where[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (i == 4 ? c != ':' : !hex) return {};
    }
    return where;
}

class CountingRun : public ::testing::Test {
protected:
    void SetUp() override { tree.MakeDir("BBS"); }

    RunResult Run(const std::string& cwd = "BBS") const {
        std::map<std::string, std::string> all = env;
        all["TALLYMERE_DRIVE_C"] = tree.root();
        return testing_support::RunBinary(TALLYMERE_BINARY, {}, tree.Path(cwd), all);
    }

    // The night run under the kill shim, killed at its `at`-th file
    // operation (a run with fewer ends as it would).
    RunResult RunKilledAt(long at, std::map<std::string, std::string> more = {}) const {
        more.insert({{"TALLYMERE_DRIVE_C", tree.root()},
                     {"LD_PRELOAD", TALLYMERE_KILL_SHIM},
                     {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                     {"TALLYMERE_TEST_KILL_AT", std::to_string(at)}});
        return testing_support::RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), more);
    }

    // The disk search's finds are used, not only reported.
    void TakeSearchFinds() { env["TALLYMERE_DISK_SEARCH"] = "use"; }

    void WriteLog(const std::vector<std::string>& lines, const std::string& path = "BBS/DOWNLOAD.TXT") const {
        tree.Write(path, Crlf(lines));
    }

    // Names in a directory of the tree, sorted.
    std::vector<std::string> Listing(const std::string& dir) const { return tree.Names(dir); }

    void SetOld(const std::string& relative) const {
        std::filesystem::last_write_time(tree.Path(relative),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }

    std::filesystem::file_time_type Stamp(const std::string& relative) const {
        return std::filesystem::last_write_time(tree.Path(relative));
    }

    // The normal end: the log moved into OLDDLS.TXT and erased with TALM.DAT.
    void ExpectRotated(const std::string& logText, const std::string& logPath = "BBS/DOWNLOAD.TXT",
                       const std::string& oldBefore = "") const {
        EXPECT_FALSE(tree.Exists(logPath));
        EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));
        EXPECT_EQ(Visible(tree.Read("BBS/OLDDLS.TXT")), Visible(oldBefore + logText));
    }

    TempTree tree;
    // Host settings of every Run besides the drive.
    std::map<std::string, std::string> env;
};

// Whole runs in which the disk search's finds are used, as a sysop can ask.
class SearchTaking : public CountingRun {
protected:
    void SetUp() override {
        CountingRun::SetUp();
        TakeSearchFinds();
    }
};

}  // namespace counting_run
