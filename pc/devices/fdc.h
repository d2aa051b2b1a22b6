// Floppy-disk controllers (uPD765 command set, 82077-style registers), one
// per adapter: base 3F0h (primary) and 370h (secondary).
//
// Registers, for base B:
//   B+2      digital output register: bits 1-0 unit select, bit 2 0 = held
//            in reset, bit 3 gates the controller's interrupt and DMA
//            request onto IRQ 6 and DMA channel 2, bits 7-4 motors of units
//            3-0. Clearing then setting bit 2 is a reset pulse; its end
//            raises an interrupt whose SENSE INTERRUPT STATUS gives ST0 C0h.
//   B+4      main status register (read): RQM, DIO, NDM, CB, drive-busy bits.
//   B+5      data register: command, execution and result phases.
//   B+7      configuration control register (write, AT model only): data
//            rate from bits 1-0: 00 500, 01 300, 10 250, 11 1000 kbit/s.
//   B+402h   auxiliary rate register (write, both models): bit 3 set 500
//            kbit/s; otherwise bit 0 set 300, clear 250 kbit/s. So the
//            driver's 0Fh, 01h and 00h give 500, 300 and 250.
// Both rate registers set the one data rate; the last written wins. A reset
// pulse keeps it. Power-on rate: 250 kbit/s.
//
// A track reads only when the command's MF bit matches its recording mode
// and the data rate is the one its rate class needs in this drive; otherwise
// no ID is found (ST0 abnormal, ST1 MA). A READ, WRITE or FORMAT on a unit
// with no drive, no diskette or its motor off never completes: the
// controller stays in its execution phase until the next reset. With the
// gate bit off, nothing reaches IRQ 6 and no DMA request is granted (a
// transfer then ends in overrun, unseen by the processor).
#pragma once

#include <cstdint>

#include "hardware.h"

namespace pc {

void fdcPowerOn(MachineModel model);

// The BIOS's own accesses: no port cost, no clock step.
void fdcWriteDor(uint8_t adapter, uint8_t value);
uint8_t fdcDor(uint8_t adapter);
// Throws away the statuses a reset pulse left for SENSE INTERRUPT STATUS.
void fdcClearInterruptStatus(uint8_t adapter);
void fdcSpecify(uint8_t adapter, uint8_t stepRateHeadUnload, uint8_t headLoadNonDma);
unsigned fdcDataRate(uint8_t adapter);  // kbit/s
uint8_t fdcPresentCylinder(uint8_t adapter, uint8_t unit);

}  // namespace pc
