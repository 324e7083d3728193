// The program's own driver for an 8250/16450 UART: received bytes are taken
// off the chip by its interrupt into a ring buffer (this program reads none of
// them: the handler keeps the port working), transmission is polled by
// SendChar. Opened by SelectCommDriver, closed by its exit handler, which
// puts the interrupt vector back and leaves DTR, RTS and the masks as they
// are.
#pragma once

#include <array>
#include <cstdint>

#include "base/shared_counter.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/process.h"

constexpr std::int16_t kRxBufferSize = 1024;

struct UartUnit {
    // Positions are 1-based, as the buffer is indexed; rxBuffer[0] is
    // position 1.
    std::array<std::uint8_t, kRxBufferSize> rxBuffer{};
    std::int16_t rxBufferSize = 0;
    // Written by the interrupt handler.
    SharedCounter<std::int16_t> rxCount{0};
    SharedCounter<std::int16_t> rxHead{1};
    std::int16_t rxTail = 1;
    platform::FarPointer savedUartVector;
    platform::ExitProcedure savedExitProcUart = nullptr;
};
extern UartUnit uart;

void OpenInternalUart();
// The hardware interrupt handler on the port's vector: one received byte at
// most per interrupt.
void UartInterrupt(platform::Registers& regs);
// Exit handler: the vector gets its previous handler back.
void CloseInternalUart();
