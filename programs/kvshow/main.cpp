// KVSHOW: tells what is on a diskette without writing to it: the sector IDs
// of every track, and the definitions of KVFORMS.DEF that fit, best first;
// or, given a type, whether that one fits and why.
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "identify/identify.h"
#include "pc.h"
#include "toolframe/tool_frame.h"

namespace {

const char* const usageText[] = {
    "\n  Kvshow - Identify a CP/M diskette",
    "\n  Command Synopsis -",
    "    kvshow [type] d:\n",
    "  \"d:\" is the diskette drive unit.  The sector IDs of",
    "  every track are read and shown, then every format of",
    "  KVFORMS.DEF that fits the diskette is listed, best",
    "  first.  \"type\" is optional and is a CP/M disk type,",
    "  prefixed by a \"/\": then only that format is judged.",
    "  Nothing is written to the diskette.\n",
    "",
};

}  // namespace

int main(int argc, char** argv) {
    pcStart(argc, argv);
    openTool("KVSHOW Version 1.30-07-Apr-89, Copyright (C) 1989 KORVAL Software, all rights reserved", "KVSHOW");
    char** args = argv + 1;
    int count = argc - 1;
    // KVFORM is not asked: the point is to find the format.
    if (count >= 1 && args[0][0] == '/') {
        currentFormat = selectFormat(FormatRequest::typeText, args[0]);
        ++args;
        --count;
    }
    if (count != 1) showUsage(usageText);

    const char drive = selectWholeDiskette(args[0]);
    if (!currentFormat) loadAllFormats();

    const DriveEntry* entry = findDrive(drive);
    PcDisketteImage image{};
    const bool rawDump = disketteImageInfo(entry->adapter ? 1 : 0, entry->unit, &image) && image.rawDump;
    static ProbedDiskette layout;
    if (rawDump) {
        outPrintf("Diskette in drive %c: a raw sector dump of %llu bytes, which records no sector IDs:\n"
                  "each format of its size lays them out as it says\n\n",
                  drive, (unsigned long long)image.imageBytes);
    }
    // A given format lays a raw dump out at the start of the drive session.
    if (!rawDump || currentFormat) {
        probeLayout(drive, layout);
        printLayout(layout);
        outPrintf("\n");
    }
    const SectorSource source = driveSectorSource(drive);
    int status;
    if (currentFormat) {
        const Judgement j = judgeFormat(*currentFormat, layout, source);
        outPrintf("%s %s: %s\n", currentFormat->name, j.fits ? "fits" : "does not fit", j.reason.c_str());
        status = j.fits ? 0 : 1;
    } else {
        const std::vector<Candidate> fitting = rawDump
                                                   ? rankRawDumpFormats(drive, formatsInFileOrder(), image.imageBytes)
                                                   : rankFormats(formatsInFileOrder(), layout, source);
        if (fitting.empty()) {
            outPrintf("No format of KVFORMS.DEF fits this diskette\n");
        } else {
            outPrintf("Formats that fit, best first:\n");
            for (const Candidate& c : fitting)
                outPrintf("%-4s  %s: %s\n", c.format->name, c.format->description, c.judgement.reason.c_str());
        }
        status = fitting.empty() ? 1 : 0;
    }
    startSession(drive, 0, 0, 0);
    endSession(drive, 0);
    pcExit(status);
}
