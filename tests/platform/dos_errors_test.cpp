#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos/dos.h"

namespace {

using platform::DosErrorOf;
using platform::HostCall;
namespace DosError = platform::DosError;

// The rows where the kind of call decides the answer: one host error, more
// than one DOS result.
TEST(DosErrorOf, TheSameHostErrorMeansWhatTheCallWasDoing) {
    struct Case {
        int hostError;
        HostCall call;
        std::uint16_t code;
    };
    for (Case c : {
             // A full disk refuses a new entry as DOS does, and fails a write.
             Case{ENOSPC, HostCall::kName, DosError::kAccessDenied},
             {ENOSPC, HostCall::kWrite, DosError::kDiskWriteError},
             {EDQUOT, HostCall::kWrite, DosError::kDiskWriteError},
             {EIO, HostCall::kWrite, DosError::kDiskWriteError},
             {EROFS, HostCall::kWrite, DosError::kAccessDenied},
             {EPERM, HostCall::kWrite, DosError::kAccessDenied},
             // Something under the name already: only a call that must make
             // a new name says so.
             {EEXIST, HostCall::kNewName, DosError::kFileExists},
             {EEXIST, HostCall::kName, DosError::kAccessDenied},
             {ENOENT, HostCall::kNewName, DosError::kFileNotFound},
             {ENOENT, HostCall::kName, DosError::kFileNotFound},
             {ENAMETOOLONG, HostCall::kName, DosError::kPathNotFound},
             {ENOTDIR, HostCall::kName, DosError::kPathNotFound},
             {EMFILE, HostCall::kName, DosError::kTooManyOpenFiles},
             {EBADF, HostCall::kName, DosError::kInvalidHandle},
             // Data coming in and a handle given back have one answer each.
             {ENOENT, HostCall::kRead, DosError::kDiskReadError},
             {EIO, HostCall::kRead, DosError::kDiskReadError},
             {EIO, HostCall::kClose, DosError::kInvalidHandle},
         }) {
        EXPECT_EQ(DosErrorOf(c.hostError, c.call), c.code)
            << "errno " << c.hostError << ", call " << static_cast<int>(c.call);
    }
}

}  // namespace
