// Test support: a fresh temporary BBS tree on the real file system, and runs
// of the built program in it with drive C: mapped there.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // Host path of a path relative to the root ("BBS/TALM.CFG").
    std::string Path(const std::string& relative) const;
    // Writes a file, making its directories.
    void Write(const std::string& relative, const std::string& bytes) const;
    void MakeDir(const std::string& relative) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // The names in a directory of the tree, sorted.
    std::vector<std::string> Names(const std::string& relative) const;

private:
    std::string root_;
};

struct RunResult {
    int exitCode = -1;
    std::string out;  // standard output, byte for byte
    std::string err;
};

// Runs `program` with `args` in host directory `cwd`, with the environment of
// this process plus `env` (a value of "\x01" removes the variable), standard
// input from /dev/null, and waits for it.
RunResult RunBinary(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::map<std::string, std::string>& env = {});

// `program` where every user may start it: the path itself when every
// directory on the way lets others through, else a copy made once in a
// directory of its own under /tmp (a build tree in a 0700 directory is
// out of reach of the second user the root tests run as). Empty when no
// copy can be made.
std::string StartableByOthers(const std::string& program);

// The whole of a file by its host path; empty when it cannot be read.
std::string ReadHostFile(const std::string& hostPath);

// A character device of this process's own, made like /dev/null ("null"),
// /dev/zero ("zero") or /dev/full ("full"), for tests that lead the program to a device: should
// the program ever write over what such a link names, it harms only this
// node, not the host's device. Where the test may not make device nodes,
// the host's own device is named.
std::string PrivateDevice(const std::string& kind);

// Shows CR, LF, BS, BEL and other control bytes by name, for readable diffs.
std::string Visible(const std::string& bytes);

// Lines joined, each ended with CR LF, as DOS text files and the screen have
// them.
std::string Crlf(const std::vector<std::string>& lines);

// A file kept with the tests in tests/data ("dropfiles/DOOR.SYS.roo"), byte
// for byte; empty when it is not there.
std::string TestData(const std::string& relative);

}  // namespace testing_support
