// Whole runs that the BBS starts as a door with real drop files: the start-up
// accepts them and the counting run follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bbs_tree.h"

using testing_support::RunBinary;
using testing_support::RunResult;
using testing_support::TempTree;
using testing_support::Visible;

namespace {

// The samples stay in the test data under their own names; the test writes their contents into a
// tree under the name that a case needs.
std::string RealDropFile(const std::string& name) { return testing_support::TestData("dropfiles/" + name); }

// No tree in these tests holds a TALM.CFG, so a run that accepts its drop file goes on to the
// counting run and ends with this text.
const std::string kNoConfig =
    "\r\nTallymere Version 1.3 \r\nA download counter for BBS file listings\r\n\r\n"
    "\r\nTALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n";

}  // namespace

TEST(DoorSession, RealDropFilesStartTheRun) {
    struct Case {
        const char* what;
        // Path in the temporary tree where the drop file is put; sample names the test data it is
        // filled from.
        std::string file;
        std::string sample;
        std::vector<std::string> args;
    };
    // The NODE1 and NODE2 cases name their directory in the switch as a C: path, which resolves
    // because drive C is mapped to the tree's root. The other cases put the drop file in BBS, the
    // directory the run starts in.
    const std::vector<Case> cases = {
        {"Door.Sys of a caller on COM4, in the node directory",
         "NODE1/DOOR.SYS",
         "DOOR.SYS.roo",
         {"/S:C:\\NODE1", "/Z:30"}},
        {"door.sys of a local session, lower case", "BBS/door.sys", "DOOR.SYS.cycon-odyssey", {"/s", "F-"}},
        {"DorInfo1.Def of a caller on COM2", "BBS/DORINFO1.DEF", "DORINFO1.DEF.jezebel", {"/R1", "/K", "/Q"}},
        {"Chain.Txt", "BBS/CHAIN.TXT", "CHAIN.TXT.dominion", {"/4", "/N:Sysop_Test"}},
        {"Door.Sys of 55 lines with blank fields, local", "BBS/DOOR.SYS", "DOOR.SYS.space-ace", {"/S"}},
        {"Door.Sys with comment lines after the data, read by the first layout",
         "BBS/DOOR.SYS",
         "DOOR.SYS.edandd",
         {"/D"}},
        {"dorinfo1.def with LF line ends and no final line end",
         "NODE2/dorinfo1.def",
         "DORINFO1.DEF.esterian-conquest",
         {"/R1:C:\\NODE2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that no drop file or ERR.LOG of an earlier case can affect
        // the next.
        TempTree tree;
        // The node cases write nothing under BBS, yet the run starts there, so it has to be made
        // first.
        tree.MakeDir("BBS");
        tree.Write(c.file, RealDropFile(c.sample));
        RunResult r = RunBinary(TALLYMERE_BINARY, c.args, tree.Path("BBS"), {{"TALLYMERE_DRIVE_C", tree.root()}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Visible(r.out), Visible(kNoConfig));
        EXPECT_FALSE(tree.Exists("BBS/ERR.LOG"));
    }
}

TEST(DoorSession, HostPathOfTheNodeDirectory) {
    // A Linux BBS names the node directory by its host path, whether C: is
    // the host's root or the BBS tree.
    TempTree tree;
    tree.MakeDir("bbs");
    tree.Write("node1/DOOR.SYS", RealDropFile("DOOR.SYS.edandd"));
    // Two settings of drive C and two spellings of the node path, without and with a final slash,
    // make four runs that must all end alike.
    for (const std::string& driveC : {std::string("\x01"), tree.root()}) {
        SCOPED_TRACE(driveC == "\x01" ? "C: on /" : "C: on the tree");
        for (const std::string& node : {tree.Path("node1"), tree.Path("node1") + "/"}) {
            RunResult r =
                RunBinary(TALLYMERE_BINARY, {"/S:" + node}, tree.Path("bbs"), {{"TALLYMERE_DRIVE_C", driveC}});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Visible(r.out), Visible(kNoConfig));
        }
    }
}
