// Whole runs over real BBS listings: a PCBoard DIR file with header lines in
// column 1, and a FILES.BBS that starts with empty lines and lists one name
// sixteen times.

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// The file's lines (CR LF ends) with `inserts` put after the given 1-based
// line numbers.
std::string WithLinesAfter(const std::string& text, const std::vector<std::pair<int, std::string>>& inserts) {
    std::string out;
    std::size_t pos = 0;
    int line = 0;
    std::size_t next = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        end = end == std::string::npos ? text.size() : end + 2;
        out += text.substr(pos, end - pos);
        pos = end;
        ++line;
        while (next < inserts.size() && inserts[next].first == line) out += inserts[next++].second + "\r\n";
    }
    return out;
}

TEST_F(CountingRun, RealListingsAnnotated) {
    const std::string pcb = testing_support::TestData("listings/walnut_cpm_PCB_DIR226");
    const std::string misc = testing_support::TestData("listings/walnut_srccd_misc_v28_FILES.BBS");
    ASSERT_EQ(pcb.size(), 96444u);
    ASSERT_EQ(misc.size(), 1482u);
    tree.Write("FILES/CPM/DIR226", pcb);
    tree.Write("FILES/MISC/FILES.BBS", misc);
    tree.Write("BBS/TALM.CFG", "; two areas\r\nDIR=C:\\FILES\\CPM\\DIR226\r\nDIR=C:\\FILES\\MISC\\FILES.BBS\r\n");
    const std::vector<std::string> log = {
        Download("BDSCPAT.LBR"), Download("C128-XGR.LBR"), Download("INTRO28"),     Download("BDSCPAT.LBR"),
        Download("ZZAP21.LBR"),  Download("INTRO28"),      Download("BDSCPAT.LBR"), Download("pat"),
    };
    WriteLog(log);

    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible(ImportScreen(8) + "Checking C:\\FILES\\CPM\\DIR226\r\n" +
                                      ShowCount("BDSCPAT.LBR  ", " 1") + ShowCount("BDSCPAT.LBR  ", " 2") +
                                      ShowCount("BDSCPAT.LBR  ", " 3") + ShowCount("C128-XGR.LBR ", " 1") +
                                      ShowCount("ZZAP21.LBR   ", " 1") + "Checking C:\\FILES\\MISC\\FILES.BBS\r\n" +
                                      ShowCount("INTRO28      ", " 1") + ShowCount("INTRO28      ", " 2")));
    // BDSCPAT.LBR's description ends at line 10, C128-XGR.LBR's at 17, and
    // ZZAP21.LBR's runs to the end of the file (line 1313).
    EXPECT_EQ(tree.Read("FILES/CPM/DIR226"),
              WithLinesAfter(pcb, {{10, CountLine("3")}, {17, CountLine("1")}, {1313, CountLine("1")}}));
    // Only the first of the sixteen INTRO28 entries (line 17) counts.
    EXPECT_EQ(tree.Read("FILES/MISC/FILES.BBS"), WithLinesAfter(misc, {{17, CountLine("2")}}));
    ExpectRotated(Crlf(log));
}

}  // namespace
