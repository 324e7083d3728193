#include "serial/fossil_driver.h"

#include "platform/pc/memory.h"
#include "platform/pc/services.h"
#include "platform/process.h"
#include "serial/link.h"
#include "session/session.h"

namespace {

constexpr std::uint8_t kFossilInterrupt = platform::Vector::kSerial;
// Bytes 4-7 of the driver information: the far pointer to the ident text.
constexpr std::uint16_t kInfoBytesWanted = 8;
constexpr std::uint16_t kInfoIdentOffset = 4;

}  // namespace

platform::Registers FossilRequest(platform::FossilFunction function, std::uint8_t al) {
    platform::Registers r;
    r.SetAh(platform::FossilCode(function));
    r.SetAl(al);
    r.dx = static_cast<std::uint16_t>(session.portIndex);
    platform::CallInterrupt(kFossilInterrupt, r);
    return r;
}

void OpenFossil() {
    if (session.commOptions & CommOption::kCloseFossil) {
        serialLink.savedExitProcFossil = platform::ExitProc();
        platform::ExitProc() = CloseFossil;
    }
    serialLink.commDriver = CommDriverKind::kFossil;
    (void)FossilRequest(platform::FossilFunction::kPurgeInput);  // it answers nothing the link needs

    // The buffer request 1Bh fills; one paragraph of the virtual PC's memory,
    // taken once per run and not looked at again.
    platform::FarPointer infoBuffer = platform::ReserveMemory(kInfoBytesWanted);
    platform::Registers r;
    r.SetAh(platform::FossilCode(platform::FossilFunction::kDriverInfo));
    r.cx = kInfoBytesWanted;
    r.dx = static_cast<std::uint16_t>(session.portIndex);
    r.es = infoBuffer.segment;
    r.di = infoBuffer.offset;
    platform::CallInterrupt(kFossilInterrupt, r);
    platform::FarPointer ident =
        platform::PeekFar({infoBuffer.segment, static_cast<std::uint16_t>(infoBuffer.offset + kInfoIdentOffset)});
    serialLink.commStatusText = Concat({" ", platform::PeekText(ident, kFossilIdentKept)});
}

void CloseFossil() {
    platform::ExitProc() = serialLink.savedExitProcFossil;
    (void)FossilRequest(platform::FossilFunction::kDeinitialise);  // nothing is left to do with its answer
}
