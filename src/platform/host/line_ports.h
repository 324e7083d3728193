// What the units above the virtual PC may know of the caller's lines: how
// many ports there are, which of them has a line, and what a descriptor
// handed over by the BBS is. Everything else of a line (its bytes, its
// carrier, its settings) they reach through the emulated UART or FOSSIL
// driver; lines.h is for those and for the program's start and end.
#pragma once

namespace platform {

constexpr int kLinePorts = 8;

bool LinePresent(int port);

// What a descriptor handed over by the BBS is.
enum class DescriptorKind { kNotOpen, kSocket, kTerminal, kOther };
DescriptorKind KindOfDescriptor(int fd);

}  // namespace platform
