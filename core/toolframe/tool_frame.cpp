#include "toolframe/tool_frame.h"

#include "diskette/diskette.h"
#include "formats/formats.h"
#include "pc.h"

void openTool(const char* banner, const char* programName) {
    outPrintf("%s\n", banner);
    if (programUnconfigured()) {
        errPrintf("This copy of %s has not been configured.  Run KVSETUP to install it.\n",
                  programName);
        pcExit(1);
    }
}

int chooseToolFormat(int count, char**& args) {
    if (count < 1) return count;
    if (args[0][0] == '/') {
        currentFormat = selectFormat(FormatRequest::typeText, args[0]);
        ++args;
        return count - 1;
    }
    currentFormat = selectFormat(FormatRequest::byDefault);
    return count;
}

void showUsage(const char* const* lines) {
    for (; lines[0][0] != '\0'; ++lines) outPrintf("%s\n", lines[0]);
    pcExit(0);
}

void allocateBlockBuffer(const char* failureMessage) {
    const uint16_t size = uint16_t(128u << currentFormat->params->BSH);
    do {
        blockBuffer = static_cast<uint8_t*>(nearAlloc(size));
        if (blockBuffer == nullptr) {
            errPrintf("%s", failureMessage);
            pcExit(1);
        }
    } while (crossesDmaBoundary(blockBuffer, size));
}

void startFormatSession(char letter) {
    const uint8_t doubleStep = currentFormat->cylinders <= 42 ? 1 : 0;
    startSession(letter, 1, currentFormat->dataRate, doubleStep);
}

void waitForKeyPress() {
    while (dosKeyWaiting()) dosReadKey();
    dosReadKey();
}

void askForDiskette(const char* name, char letter) {
    errPrintf("\nInsert %s diskette in drive %c:\n", name, letter);
    errPrintf("Press any key when ready -");
    waitForKeyPress();
    errPrintf("\n");
}

bool askYesOrNo(const char* question) {
    errPrintf("%s", question);
    while (dosKeyWaiting()) dosReadKey();
    for (;;) {
        const uint8_t key = uint8_t(dosReadKey() & 0x5F);
        if (key == 'Y' || key == 'N') {
            errPrintf("%c\n", key);
            return key == 'Y';
        }
    }
}
