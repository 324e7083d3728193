// Test support for the door unit: a BBS tree mapped as drive C: and made the
// working directory, every unit the door start-up touches at its initial
// values, the local screen captured, and the command line run in-process.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "door/cmdline.h"
#include "door/dropfiles.h"
#include "door/errors.h"
#include "multitask/clock.h"
#include "platform/host/console.h"
#include "platform/pc/pc.h"
#include "platform/process.h"
#include "serial/link.h"
#include "session/session.h"
#include "support/drive_fixture.h"
#include "support/program_state.h"
#include "support/screen.h"
#include "terminal/identity.h"

namespace door_testing {

// The real drop files kept in tests/data/dropfiles.
inline std::string RealDropFile(const std::string& name) { return testing_support::TestData("dropfiles/" + name); }

using testing_support::Crlf;

// A line file with the given lines (from 1) and "x" on every other line up
// to `count`.
inline std::string LineFile(int count, std::initializer_list<std::pair<int, std::string>> lines) {
    std::vector<std::string> all(static_cast<std::size_t>(count), "x");
    for (const auto& [n, text] : lines) all[static_cast<std::size_t>(n - 1)] = text;
    return Crlf(all);
}

// How a command line ended: it returned, or the program ended with a code.
struct Outcome {
    bool returned = false;
    int exitCode = 0;
    int runtimeError = 0;
};

class DoorTest : public testing_support::MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        testing_support::FreshProgramState();
        clockUnit.programDir = "C:\\DOORS\\";
        // The door unit's start takes the report's pause from the virtual PC.
        platform::PcSettings pc;
        pc.reportPauseMs = 0;
        platform::StartVirtualPc(pc);
        errorReport.reportPauseMs = 0;
        platform::ExitProc() = nullptr;
    }

    void TearDown() override {
        testing_support::FreshProgramState();
        platform::StartVirtualPc();
        platform::ExitProc() = nullptr;
        MappedTreeTest::TearDown();
    }

    // The session and the door unit's own state as the program starts them,
    // for the next command line of a test.
    static void ResetDoorUnits() {
        session = SessionRecord{};
        commandLine = CommandLineUnit{};
        dropFiles = DropFilesUnit{};
    }

    // Runs the command line with these parameters.
    Outcome Parse(const std::vector<std::string>& args) {
        std::vector<std::string> params{"C:\\DOORS\\TALLYMER.EXE"};
        params.insert(params.end(), args.begin(), args.end());
        platform::SetParameters(params);
        Outcome o;
        try {
            ParseCommandLine();
            o.returned = true;
        } catch (const platform::ProgramEnd& end) {
            o.exitCode = end.exitCode;
            o.runtimeError = end.runtimeError;
        }
        return o;
    }

    // The error code of the last report, from the error log's third line; 0
    // when there is no entry.
    int LoggedCode() const {
        std::string log = tree.Read("ERR.LOG");
        std::size_t at = log.rfind("\r\nERROR ");
        return at == std::string::npos ? 0 : std::stoi(log.substr(at + 8));
    }
    // The message of the last report, the error log's fourth line.
    std::string LoggedMessage() const {
        std::string log = tree.Read("ERR.LOG");
        std::size_t at = log.rfind("\r\nERROR ");
        if (at == std::string::npos) return {};
        std::size_t start = log.find("\r\n", at + 2) + 2;
        return log.substr(start, log.find("\r\n", start) - start);
    }

    // Everything the local screen showed so far.
    std::string Screen() { return screen_.Text(); }

private:
    testing_support::CapturedScreen screen_;
};

}  // namespace door_testing
