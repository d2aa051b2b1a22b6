// The diskette error dialogue: what failed on which drive, then Retry,
// Ignore or Abort from the keyboard.
#include <cstring>

#include "diskette/diskette.h"
#include "pc.h"

namespace {

// By the highest set bit of the status, bit 0 first.
constexpr const char* statusTexts[8] = {
    "General Failure",
    "Diskette is write-protected",
    "Sector not found",
    "Data overrun",
    "Data error",
    "Controller does not respond",
    "Seek error",
    "Drive not ready",
};

DiskErrorPolicy errorPolicy = nullptr;

[[noreturn]] void abortProgram() {
    endSession(currentDrive, 0);
    pcExit(128);
}

// End of input at the prompt leaves no one to answer it.
void abortAtEndOfInput() {
    errPrintf("End of input: abort\n");
    abortProgram();
}

}  // namespace

const char* diskStatusText(uint16_t status) {
    if (status == diskDmaBoundary) return "64K DMA error";
    for (int bit = 7; bit >= 0; --bit)
        if (status & (1u << bit)) return statusTexts[bit];
    return statusTexts[0];  // nothing in the low byte: no better word for it
}

void setDiskErrorPolicy(DiskErrorPolicy policy) { errorPolicy = policy; }

int reportDiskError(uint16_t status, int writing, const SectorLocation* at, uint16_t count) {
    if (status == diskOk) return 0;

    // The failed command's result names the sector it stopped at; the reset
    // below must not take that from the policy.
    uint8_t failedResult[sizeof resultBytes];
    std::memcpy(failedResult, resultBytes, sizeof resultBytes);
    // Leaves the controller reset, recalibrated and the motors off.
    (void)startSession(currentDrive, 0, currentFormat->dataRate, doubleStepFlag);

    if (errorPolicy) {
        std::memcpy(resultBytes, failedResult, sizeof resultBytes);
        return errorPolicy(status, writing, at, count);
    }
    errPrintf("Error %s diskette %c: -\n", writing ? "writing" : "reading", currentDrive);
    errPrintf("%s\n", diskStatusText(status));
    bool hintDue = (status & diskTimeout) && currentEntry != nullptr;
    for (;;) {
        errPrintf("Enter R - retry operation, A - abort program, I - ignore error\n");
        // An empty drive looks like a fault; the PC can say what fills it.
        static bool hinted = false;
        char hint[160];
        if (hintDue && !hinted && pcEmptyDriveHint(currentEntry->adapter ? 1 : 0, currentEntry->unit, hint, sizeof hint)) {
            errPrintf("%s\n", hint);
            hinted = true;
        }
        hintDue = false;
        while (dosKeyWaiting()) {
            (void)dosReadKey();
        }
        setEndOfInputAction(abortAtEndOfInput);
        const uint8_t key = dosReadKey();
        // An extended key: its scan code must not count as an answer.
        if (key == 0) (void)dosReadKey();
        setEndOfInputAction(nullptr);
        switch (key) {
            case 'R': case 'r': return 1;
            case 'I': case 'i': return 0;
            case 'A': case 'a': abortProgram();
            default: break;
        }
    }
}
