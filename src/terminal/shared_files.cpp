/*
 * Opens files that other programs may hold, and builds the existence test, the creation test and
 * the whole-file read on those opens. Both open functions set the global file mode, then pass
 * their DOS calls to Retry, which repeats them while access is denied. They return a DOS error
 * code, 0 for success. The path helpers at the end work on text alone and touch no file.
 */
#include "terminal/shared_files.h"

#include "base/text.h"
#include "multitask/clock.h"
#include "multitask/environment.h"
#include "platform/process.h"

SharedFilesUnit sharedFiles;

namespace {

constexpr int kMaxAttempts = 10;

// The mode is global state, not an argument of the open calls, so it has to be set before the
// first attempt.
void SetOpenMode(platform::OpenMode mode) {
    if (!sharedFiles.useShareModes) mode.sharing = platform::Sharing::kCompatibility;
    platform::FileMode() = mode;
}

constexpr platform::OpenMode kReadDenyNone{platform::Access::kRead, platform::Sharing::kDenyNone};

// Runs the attempt at least once and at most ten times. Only "access denied" is tried again;
// success, a sharing violation or another error returns at once, and a tenth denial is returned as
// it is.
template <typename Attempt>
std::uint16_t Retry(Attempt attempt) {
    std::uint16_t result = 0;
    int attempts = 0;
    // A lock let go before the last attempt is nothing to tell the sysop;
    // the line waits even if the program ends meanwhile, then is dropped.
    struct Deferred {
        Deferred() { platform::DeferLockNotes(); }
        ~Deferred() { platform::EndDeferredLockNotes(tell); }
        bool tell = false;
    } deferred;
    do {
        ++attempts;
        result = attempt();
        if (result == platform::DosError::kAccessDenied && DosIsIdle()) GiveTimeSlice();
    } while (result == platform::DosError::kAccessDenied && attempts < kMaxAttempts);
    // The destructor reads this on the way out, so it must be set before the return; a success or
    // an error such as a missing file leaves nothing to tell.
    deferred.tell = result == platform::DosError::kAccessDenied || result == platform::DosError::kSharingViolation;
    return result;
}

}  // namespace

std::uint16_t OpenShared(platform::RecordFile& file, std::uint16_t recordSize, platform::OpenMode mode,
                         OpenAction action) {
    SetOpenMode(mode);
    return Retry([&]() -> std::uint16_t {
        // The file is made empty, closed and reopened, so the caller gets it through Reset just as
        // with kOpen. A denied step makes Retry run the whole sequence again.
        if (action == OpenAction::kCreate) {
            if (std::uint16_t rc = platform::Rewrite(file, recordSize)) return rc;
            if (std::uint16_t rc = platform::Close(file)) return rc;
        }
        return platform::Reset(file, recordSize);
    });
}

std::uint16_t OpenTextShared(platform::TextFile& file, platform::OpenMode mode, OpenAction action) {
    SetOpenMode(mode);
    return Retry([&]() -> std::uint16_t {
        switch (action) {
            case OpenAction::kCreate: return platform::RewriteText(file);
            case OpenAction::kAppend: return platform::AppendText(file);
            case OpenAction::kOpen: break;
        }
        return platform::ResetText(file);
    });
}

// A name is tested as the first 79 characters a DOS path holds.
bool FileExists(std::string_view name) {
    PathText path = PathText::Cut(name);
    platform::RecordFile f;
    platform::Assign(f, path);
    // Any error counts as "not there", so a file that exists but cannot be opened for reading also
    // gives false.
    if (OpenShared(f, 1, kReadDenyNone, OpenAction::kOpen) != 0) return false;
    platform::CheckIo(platform::Close(f));
    return true;
}

bool CanCreateFile(std::string_view name) {
    // A name that ends in a separator or a drive's colon names a directory:
    // DOS makes no file of it (the host would make one without the "\").
    if (name.empty() || name.back() == '\\' || name.back() == '/' || name.back() == ':') return false;
    PathText path = PathText::Cut(name);
    // An existing file has to be caught here, because the probe below would empty and then erase
    // it.
    if (FileExists(path)) return true;
    platform::RecordFile f;
    platform::Assign(f, path);
    std::uint16_t rc = OpenShared(f, 1, kReadDenyNone, OpenAction::kCreate);
    if (rc == 0) {
        platform::CheckIo(platform::Close(f));
        platform::CheckIo(platform::Erase(path));
        return true;
    }
    // A sharing violation means another program holds a file of that name, so the name itself is
    // usable.
    return rc == platform::DosError::kSharingViolation;
}

std::vector<unsigned char> ReadWholeShared(std::string_view name) {
    platform::RecordFile f;
    platform::Assign(f, name);
    platform::CheckIo(OpenShared(f, 1, kReadDenyNone, OpenAction::kOpen));
    // Opened with record size 1, the file reports its size and its read count in bytes.
    std::int64_t size = 0;
    platform::CheckIo(platform::FileSize(f, size));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    platform::CheckIo(platform::BlockRead(f, bytes.data(), bytes.size(), done));
    // Keeps only what was really read, should the file have become shorter since its size was
    // taken.
    bytes.resize(done);
    platform::CheckIo(platform::Close(f));
    return bytes;
}

std::string WithSeparator(std::string_view dir) {
    std::string path(dir);
    char last = path.empty() ? '\0' : path.back();
    if (last == ':' || last == '\\' || last == '/') return path;
    // A path with both kinds of separator counts as a DOS path: "C:/BBS\LOGS" gets "\", and so
    // does a bare "LOGS".
    bool hostPath = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
    path += hostPath ? '/' : '\\';
    return path;
}

std::string FileOrDirectory(std::string_view value, std::string_view defaultName) {
    // A dot anywhere in the value makes it a file name, returned unchanged. "LOGS" with the
    // default "ERR.LOG" gives "LOGS\ERR.LOG".
    if (value.find('.') != std::string_view::npos) return std::string(value);
    return WithSeparator(value) + std::string(defaultName);
}
