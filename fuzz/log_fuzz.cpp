// The download log: single lines into records, and a whole log imported
// into TALM.DAT.
#include "counter/config.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/report.h"
#include "fuzz_drive.h"
#include "support/program_state.h"
#include "terminal/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::AsText(data, size);

    // A record holds what its line gave and comes back unchanged from its
    // 106 bytes.
    CountRecord r = RecordOfLogLine(text);
    auto bytes = EncodeCountRecord(r);
    CountRecord back = DecodeCountRecord(bytes.data());
    if (back.fileName.view() != r.fileName.view() || back.logText.view() != r.logText.view()) std::abort();
    if (EncodeCountRecord(back) != bytes) std::abort();

    fuzz::Drive& drive = fuzz::TheDrive();
    drive.Clear();
    drive.Write("DOWNLOAD.TXT", text);
    // Each input is a night of its own, not the rest of the last one.
    testing_support::FreshProgramState();
    report.enabled = false;
    fuzz::Guarded([] { ImportDownloadLog(); });
    // Whole records only, never more than one per line of the log.
    if (drive.Exists("TALM.DAT")) {
        std::string dat = drive.Read("TALM.DAT");
        if (dat.size() % kCountRecordBytes != 0) std::abort();
        std::size_t lines = 1;
        for (char c : text) lines += c == '\n' || c == '\r';
        if (dat.size() / kCountRecordBytes > lines) std::abort();
    }
    return 0;
}
