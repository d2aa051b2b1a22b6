// korval's commands: ls, get, rm, formats, info.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "cpmfs/cpmfs.h"
#include "diskette/diskette.h"
#include "formats/formats.h"
#include "identify/identify.h"
#include "korval.h"
#include "session.h"

namespace korval {

namespace {

// formatEntryName writes the printable name into a 13-byte buffer, which fits an 8-character name,
// a dot, a 3-character type and the terminator. Callers get a std::string so they can match it
// against globs, print it and build host names from it.
std::string cpmName(const uint8_t* nameAndType) {
    char text[13];
    formatEntryName(nameAndType, text);
    return text;
}

// Every selector is parsed before any file is read. A text that parseSelector rejects ends the
// command through fail, with parseSelector's message.
std::vector<FileSelector> parseSelectors(const std::vector<std::string>& texts) {
    std::vector<FileSelector> selectors;
    for (const std::string& text : texts) {
        FileSelector s;
        std::string error;
        if (!parseSelector(text, &s, &error)) fail(error);
        selectors.push_back(s);
    }
    return selectors;
}

// The diskette's files that the selectors name (all without one), sorted by
// user area and name; a selector that names none is reported and the status
// becomes 1.
std::vector<ListedFile> selectFiles(const std::vector<std::string>& texts, int* status) {
    // Selectors are parsed first, so a malformed one stops the command before the directory is
    // listed.
    const std::vector<FileSelector> selectors = parseSelectors(texts);
    // There is room for DRM + 1 files, the directory size in the format's parameters. listFiles
    // fills the vector, and the count it returns trims it.
    std::vector<ListedFile> all(currentFormat->params->DRM + 1u);
    MatchPattern everything;
    // A '?' in every position of the pattern matches any name, and user -1 asks listFiles for
    // every user area.
    everything.fill('?');
    all.resize(size_t(listFiles(everything, -1, all.data())));
    if (selectors.empty()) return all;
    // used[i] records whether selector i matched at least one file, so the selectors that matched
    // none can be reported afterwards.
    std::vector<bool> used(selectors.size());
    std::vector<ListedFile> chosen;
    for (const ListedFile& file : all) {
        bool wanted = false;
        for (size_t i = 0; i < selectors.size(); ++i) {
            const FileSelector& s = selectors[i];
            // A user of -1 in a selector matches any area. A file is pushed once even when several
            // selectors match it, but every selector that matches is marked as used.
            if ((s.user == -1 || s.user == file.user) && globMatches(s.glob, cpmName(file.nameAndType))) {
                used[i] = true;
                wanted = true;
            }
        }
        if (wanted) chosen.push_back(file);
    }
    for (size_t i = 0; i < selectors.size(); ++i) {
        if (used[i]) continue;
        // stdout is flushed first so that listed output and this message come out in order when
        // both go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "korval: no file matches %s\n", texts[i].c_str());
        *status = statusFailed;
    }
    return chosen;
}

MatchPattern exactPattern(const ListedFile& file) {
    MatchPattern pattern;
    // Bit 7 of each byte is cleared, because the attribute flags in the name and type bytes would
    // otherwise stop the pattern from matching the file it was made from.
    for (int i = 0; i < 11; ++i) pattern[size_t(i)] = uint8_t(file.nameAndType[i] & 0x7F);
    return pattern;
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (uint8_t(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// An unknown name ends the command with the definitions file's path and a pointer to 'korval
// formats'.
DiskFormat* namedFormat(const std::string& name) {
    DiskFormat* format = findFormat(name);
    if (!format)
        fail("format '" + name + "' is not defined in " + currentSession().definitionsPath +
             " ('korval formats' lists them)");
    return format;
}

// Two candidates the diskette cannot tell apart rank equal.
bool tied(const Candidate& a, const Candidate& b) {
    // Only the two judgement counts are compared. The format's name and description play no part.
    return a.judgement.extraSectors == b.judgement.extraSectors &&
           a.judgement.entriesExplained == b.judgement.entriesExplained;
}

// A raw dump's candidates are judged in a 1.2M drive: in this PC it reads
// every layout (both rates, 84 head positions, 48 tpi ones double-stepped).
constexpr uint8_t judgingDrive = pcDrive1200K;

std::vector<Candidate> rankedFormats(const ImageTracks& image) {
    // Every image is inserted in drive A:, so probing and ranking always run there.
    currentDrive = 'A';
    // A raw dump has no sector IDs to probe, so its formats are ranked by the dump's byte count.
    // Other images are probed, and their sectors are read through the drive.
    if (image.rawDump) return rankRawDumpFormats(currentDrive, formatsInFileOrder(), image.dumpBytes);
    // The layout is static, so it outlives this call and is reused by later calls.
    static ProbedDiskette layout;
    probeLayout(currentDrive, layout);
    return rankFormats(formatsInFileOrder(), layout, driveSectorSource(currentDrive));
}

void listCandidates(const std::vector<Candidate>& candidates, FILE* stream) {
    for (const Candidate& c : candidates)
        std::fprintf(stream, "%-4s  %s: %s\n", c.format->name, c.format->description, c.judgement.reason.c_str());
}

// The format KVSHOW's ranking puts first, alone; else the candidates are
// listed and the command ends with status 1.
DiskFormat* identifiedFormat(const ImageTracks& tracks) {
    // The ranking is taken from formatsInFileOrder, so equal judgements keep the order of the
    // definitions file.
    const std::vector<Candidate> ranked = rankedFormats(tracks);
    const std::string& image = currentSession().imagePath;
    if (ranked.empty() && tracks.rawDump)
        fail(image + ": a raw sector dump of " + std::to_string(tracks.dumpBytes) + " bytes, and no format of " +
             currentSession().definitionsPath + " of that size fits it; name one with -f FORMAT");
    if (ranked.empty())
        fail(image + ": no format of " + currentSession().definitionsPath +
             " fits this diskette; name one with -f FORMAT");
    // Only a tie with the first candidate stops the command. A second candidate that ranks lower
    // lets the first one be used.
    if (ranked.size() > 1 && tied(ranked[0], ranked[1])) {
        std::fflush(stdout);
        std::fprintf(stderr, "korval: %s: the diskette fits more than one format; name one with -f FORMAT:\n",
                     image.c_str());
        std::vector<Candidate> first;
        // Every candidate tied with the first is collected, whatever its position in the list.
        for (const Candidate& c : ranked)
            if (tied(c, ranked[0])) first.push_back(c);
        listCandidates(first, stderr);
        pcExit(statusFailed);
    }
    // The candidate holds a const format, but openDiskette takes a mutable one.
    return const_cast<DiskFormat*>(ranked[0].format);
}

// The drive type is chosen from the shape of the tracks the format lays out.
uint8_t driveForFormat(const DiskFormat& format) { return driveTypeFor(formatTracks(format).shape); }

// Puts the image in drive A: and loads the definitions; returns the format
// -f names, or nullptr. An image with tracks goes in the drive they ask
// for; a raw dump in the one its format asks for, or, until a format is
// found, in the judging drive.
DiskFormat* prepareImage(const Options& options, const ImageTracks& image, bool readOnly) {
    // The image path is always the first operand.
    const std::string& path = options.operands.front();
    if (!image.rawDump) {
        insertImage(path, image, readOnly);
        loadDefinitions(findDefinitions(options.defs));
        return options.format.empty() ? nullptr : namedFormat(options.format);
    }
    startPc();
    loadDefinitions(findDefinitions(options.defs));
    DiskFormat* format = options.format.empty() ? nullptr : namedFormat(options.format);
    // Without -f, a raw dump goes read-only into the judging drive. openImage inserts it again
    // once its format is known. With -f, it goes at once into the format's drive, with the access
    // the caller asked for.
    insertDrive(path, format ? driveForFormat(*format) : judgingDrive, format ? readOnly : true, false);
    return format;
}

// Opens the image for a command: its drive, the format (-f or the one that
// fits), the directory.
void openImage(const Options& options, bool readOnly) {
    // readImage decides whether the image records its tracks or is a raw dump, and that decides
    // how prepareImage inserts it.
    const ImageTracks image = readImage(options.operands.front());
    DiskFormat* format = prepareImage(options, image, readOnly);
    if (!format) {
        format = identifiedFormat(image);
        // Before this, the raw dump sat read-only in the judging drive. It now goes into its
        // format's drive with the requested access before the diskette is opened.
        if (image.rawDump) insertDrive(options.operands.front(), driveForFormat(*format), readOnly, false);
    }
    openDiskette(format, options.ignoreErrors);
}

// ---- get: the reader's consumer writes host files or standard output

struct GetState {
    // With "-" every file is written to fd 1, one after another.
    std::string destination;  // folder, or "-" for standard output
    bool yes = false;
    // This is -1 while no host file is open, so closeOutput can tell there is nothing to close.
    int fd = -1;
    std::string path;  // of the current output file
    // Reset for each file, so a sparse file is warned about only once.
    bool sparseWarned = false;
    // This flag stays set once any write or close fails. commandGet then stops copying.
    bool failed = false;
};
// The state is global because the reader callbacks receive no context pointer.
GetState get;

bool toStandardOutput() { return get.destination == "-"; }

// This loops over partial writes and retries on EINTR. A failure is reported with the current
// file's name, or "standard output", and sets get.failed.
bool writeAll(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(get.fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "korval: cannot write %s: %s\n",
                         toStandardOutput() ? "standard output" : get.path.c_str(), std::strerror(errno));
            get.failed = true;
            return false;
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Like endOfFile, this returns 0 and does nothing. The host file is opened and closed by
// commandGet instead.
int startOfFile(const CpmDirEntry*) { return 0; }
// The bytes come from blockBuffer. The result is 1 once a write has failed and 0 otherwise.
int fileData(uint16_t bytes) { return writeAll(blockBuffer, bytes) ? 0 : 1; }
int fileHole(uint16_t partRecords, uint16_t missingBlocks) {
    if (!get.sparseWarned)
        std::fprintf(stderr, "korval: %s: a sparse file; its gaps are written as zeros\n",
                     currentSession().activity.c_str());
    get.sparseWarned = true;
    static const uint8_t zeros[128] = {};
    // Each missing record is written as 128 zero bytes. With 3 part records, 2 missing blocks and
    // recordsPerBlock() of 8, that makes 3 + 16 = 19 records, or 2432 bytes.
    const uint32_t records = partRecords + uint32_t(missingBlocks) * recordsPerBlock();
    for (uint32_t i = 0; i < records; ++i)
        if (!writeAll(zeros, sizeof zeros)) return 1;
    return 0;
}
int endOfFile() { return 0; }

bool askYes(const std::string& question) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s (y/n) ", question.c_str());
    std::fflush(stderr);
    char line[64];
    // End of input counts as no. Only the first character of the answer is looked at, so "yes" and
    // "Y" agree.
    if (!std::fgets(line, sizeof line, stdin)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

bool makeFolder(const std::string& path) {
    // EEXIST alone is not enough, because stat must also show a directory. A plain file of that
    // name keeps errno at EEXIST, which selects the "in the way" message.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    std::fprintf(stderr, "korval: cannot make the folder %s: %s\n", path.c_str(),
                 errno == EEXIST ? "a file of that name is in the way" : std::strerror(errno));
    return false;
}

bool mayReplace(const std::string& what, bool yes);

// Opens the host file for a CP/M file; false (reported) to skip it.
bool openOutput(const ListedFile& file) {
    if (toStandardOutput()) {
        get.fd = 1;
        return true;
    }
    std::string folder = get.destination;
    // User 0 files go directly into the destination. Other areas get a numbered subfolder, so user
    // 3's FOO.COM lands in DEST/3/ under the host name made from FOO.COM.
    if (file.user != 0) {
        folder += "/" + std::to_string(file.user);
        if (!makeFolder(folder)) return false;
    }
    get.path = folder + "/" + hostFileName(cpmName(file.nameAndType));
    struct stat st;
    // lstat does not follow a symlink, so a link at the path is refused as no plain file.
    if (lstat(get.path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "korval: %s is in the way and no plain file; not replaced\n", get.path.c_str());
            return false;
        }
        if (!mayReplace(get.path, get.yes)) return false;
    }
    // An existing file is truncated, but only after it passed the plain-file check and mayReplace.
    get.fd = ::open(get.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (get.fd < 0) {
        std::fprintf(stderr, "korval: cannot create %s: %s\n", get.path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool closeOutput() {
    // Standard output is never closed, so a later file can still be written to it.
    if (toStandardOutput() || get.fd < 0) return true;
    const bool closed = ::close(get.fd) == 0;
    get.fd = -1;
    if (!closed) {
        std::fprintf(stderr, "korval: cannot write %s: %s\n", get.path.c_str(), std::strerror(errno));
        get.failed = true;
    }
    return closed;
}

// ---- info: runs of equal tracks

std::string trackText(const TrackInfo& t) {
    // A result looks like "MFM 250 kbit/s, 9 sector(s): 1(512) 2 3 …". A sector shows /h or /c
    // only when its ID names another head or cylinder than the track it is on.
    std::string text = std::string(t.mfm ? "MFM" : "FM") + " " + std::to_string(t.kbps) + " kbit/s, ";
    if (t.ids.empty()) return text + "no sectors";
    text += std::to_string(t.ids.size()) + " sector(s):";
    for (size_t i = 0; i < t.ids.size(); ++i) {
        const PcSectorId& id = t.ids[i];
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "text" + std::string&&.
        text.append(" ").append(std::to_string(id.r));
        if (id.h != t.head) text.append("/h").append(std::to_string(id.h));
        if (id.c != t.cylinder) text.append("/c").append(std::to_string(id.c));
        // N selects 128 << N bytes, so N = 2 shows 512. The size is printed for the first sector
        // and again only when it changes.
        if (i == 0 || id.n != t.ids[i - 1].n) text.append("(").append(std::to_string(128u << (id.n & 7))).append(")");
    }
    return text;
}

// ---- put: host files read straight from the host

int32_t readHostFile(void* context, uint8_t* buffer, uint16_t length) {
    // context points at the host file descriptor. The result is -1 on a read error, 0 at end of
    // file and the byte count otherwise, and EINTR is retried.
    const int fd = *static_cast<int*>(context);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : int32_t(n);
    }
}

// "N:" or "N:NAME" as put's last operand: the user area and a new name.
bool parseTarget(const std::string& text, int* user, std::string* name) {
    const size_t colon = text.find(':');
    // The colon must follow one or two characters, and all of them must be digits. "12:FOO.COM"
    // gives user 12 and name FOO.COM, "5:" gives user 5 with no new name, and "ab:" or "/tmp/x:y"
    // are not targets.
    if (colon == std::string::npos || colon == 0 || colon > 2) return false;
    for (size_t i = 0; i < colon; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    *user = std::stoi(text.substr(0, colon));
    *name = text.substr(colon + 1);
    return true;
}

// May an existing file be replaced: --yes, or a yes at the terminal.
bool mayReplace(const std::string& what, bool yes) {
    if (yes) return true;
    // Without a terminal on standard input, nothing is asked and the file is left alone, so the
    // command never waits for an answer.
    if (!isatty(0)) {
        std::fprintf(stderr, "korval: %s exists; not replaced (--yes replaces it)\n", what.c_str());
        return false;
    }
    return askYes(what + " exists. Replace?");
}

}  // namespace

int commandFormats(const Options& options) {
    startPc();
    loadDefinitions(findDefinitions(options.defs));
    // The definitions are listed in the order of their file, with no diskette opened.
    for (const DiskFormat* f : formatsInFileOrder()) std::printf("%-4s  %s\n", f->name, f->description);
    return statusDone;
}

int commandLs(const Options& options) {
    openImage(options, true);
    int status = statusDone;
    // Every operand after the image is a selector. With none, every file is listed.
    const std::vector<ListedFile> files =
        selectFiles({options.operands.begin() + 1, options.operands.end()}, &status);
    // Each object after the first is preceded by a comma. The closing bracket gets a newline
    // before it only when something was printed, so an empty list prints "[]".
    if (options.json) std::printf("[");
    bool first = true;
    for (const ListedFile& f : files) {
        const std::string name = cpmName(f.nameAndType);
        // The read-only, system and archive flags are kept in the three type bytes, 8 to 10.
        const bool readOnly = f.nameAndType[8] & readOnlyBit, system = f.nameAndType[9] & systemBit,
                   archived = f.nameAndType[10] & archiveBit;
        // Sizes are whole 128-byte records, so a file of 3 records shows 384 bytes.
        const unsigned long bytes = f.records * 128ul;
        if (options.json) {
            std::printf("%s\n{\"user\": %d, \"name\": %s, \"size\": %lu, \"records\": %lu, \"readOnly\": %s, "
                        "\"system\": %s, \"archived\": %s}",
                        first ? "" : ",", f.user, jsonText(name).c_str(), bytes, (unsigned long)f.records,
                        readOnly ? "true" : "false", system ? "true" : "false", archived ? "true" : "false");
        } else if (options.longListing) {
            std::string attributes;
            if (readOnly) attributes += " R/O";
            if (system) attributes += " SYS";
            if (archived) attributes += " ARC";
            std::printf("%2d  %-12s %9lu %6lu %s\n", f.user, name.c_str(), bytes, (unsigned long)f.records,
                        attributes.empty() ? "-" : attributes.c_str() + 1);
        } else {
            std::printf("%d:%s\n", f.user, name.c_str());
        }
        first = false;
    }
    if (options.json) std::printf("%s]\n", first ? "" : "\n");
    return closeDiskette(status);
}

int commandGet(const Options& options) {
    // The last operand is the destination. The selectors lie between the image and it.
    get.destination = options.operands.back();
    get.yes = options.yes;
    if (!toStandardOutput()) {
        struct stat st;
        // A destination that does not exist yet is allowed, because makeFolder creates it later.
        if (stat(get.destination.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            fail(get.destination + " is no folder");
    }
    openImage(options, true);
    int status = statusDone;
    const std::vector<ListedFile> files =
        selectFiles({options.operands.begin() + 1, options.operands.end() - 1}, &status);
    // Two operands means no selector was given, so an empty diskette is reported here. When
    // selectors were given, selectFiles has already reported the ones that matched nothing.
    if (files.empty() && options.operands.size() == 2) {
        std::fprintf(stderr, "korval: the diskette holds no file\n");
        status = statusFailed;
    }
    // The folder is made only when there is something to copy.
    if (!files.empty() && !toStandardOutput() && !makeFolder(get.destination)) fail("nothing copied");
    const FileReader reader{startOfFile, fileData, fileHole, endOfFile};
    for (const ListedFile& file : files) {
        if (!openOutput(file)) {
            status = statusFailed;
            continue;
        }
        currentSession().activity = std::to_string(file.user) + ":" + cpmName(file.nameAndType);
        get.sparseWarned = false;
        // The exact name and user area make readFiles deliver just this one file to the callbacks.
        readFiles(exactPattern(file), file.user, reader);
        currentSession().activity.clear();
        // closeOutput's result is not needed here, because a failed close sets get.failed, which
        // is checked next.
        closeOutput();
        // After a write or close failure, the remaining files are not attempted.
        if (get.failed) {
            status = statusFailed;
            break;
        }
    }
    return closeDiskette(status);
}

int commandRm(const Options& options) {
    // The image is opened writable, because erasing changes its directory.
    openImage(options, false);
    int status = statusDone;
    const std::vector<ListedFile> files =
        selectFiles({options.operands.begin() + 1, options.operands.end()}, &status);
    for (const ListedFile& file : files) {
        currentSession().activity = std::to_string(file.user) + ":" + cpmName(file.nameAndType);
        // The pattern and user area are exact, so each call erases only the listed file.
        eraseFiles(exactPattern(file), file.user, nullptr);
    }
    currentSession().activity.clear();
    return closeDiskette(status);
}

// A raw dump's size, and the formats of that size or its tracks as the
// named one lays them out; nullptr when there are no tracks to show.
const ImageTracks* describeRawDump(const Options& options, const ImageTracks& image) {
    const std::string& path = options.operands.front();
    std::printf("%s: %s image of %llu bytes, which records no sector IDs%s\n", path.c_str(), image.kind.c_str(),
                (unsigned long long)image.dumpBytes, image.writable ? "" : ", read-only");
    startPc();
    loadDefinitions(findDefinitions(options.defs));
    // Without -f there are no tracks to show, so only the formats whose size matches the dump are
    // named.
    if (options.format.empty()) {
        std::string sized;
        for (const DiskFormat* f : formatsInFileOrder())
            if (formatFitsRawDump(*f, image.dumpBytes)) sized += std::string(" ") + f->name;
        if (sized.empty()) fail(path + ": no format of " + currentSession().definitionsPath + " has its size");
        std::printf("formats of its size (-f FORMAT lays it out, 'korval id' judges them):%s\n", sized.c_str());
        return nullptr;
    }
    const DiskFormat* format = namedFormat(options.format);
    // The message gives the byte count the named format needs, computed from its physical layout.
    if (!formatFitsRawDump(*format, image.dumpBytes))
        fail(path + ": a raw sector dump of format " + format->name + " has " +
             std::to_string(disketteLayoutBytes(physicalLayout(*format))) + " bytes");
    // laidOut is static, so the pointer returned to commandInfo stays valid after this function
    // returns.
    static ImageTracks laidOut;
    laidOut = formatTracks(*format);
    std::printf("laid out as %s: %zu track(s), %u cylinder(s), %u side(s)\n", format->name, laidOut.tracks.size(),
                laidOut.shape.cylinders, laidOut.shape.sides);
    return &laidOut;
}

int commandInfo(const Options& options) {
    const std::string& path = options.operands.front();
    const ImageTracks read = readImage(path);
    const ImageTracks* shown = &read;
    if (read.rawDump) {
        shown = describeRawDump(options, read);
        // nullptr means only sizes were printed, so there is no track table to show.
        if (!shown) return statusDone;
    } else {
        std::printf("%s: %s image, %zu track(s), %u cylinder(s), %u side(s)%s\n", path.c_str(), read.kind.c_str(),
                    read.tracks.size(), read.shape.cylinders, read.shape.sides, read.writable ? "" : ", read-only");
    }
    const ImageTracks& image = *shown;
    // The drive is derived from the shape of the tracks shown, laid out or read.
    std::printf("read in a %s drive\n", driveTypeName(driveTypeFor(image.shape)));
    // Each side's runs of tracks that differ only in their cylinder are
    // shown once, in the order of their first cylinder.
    struct Run {
        unsigned head, first, last;
        std::string text;
    };
    std::vector<Run> runs;
    for (unsigned head = 0; head < image.shape.sides; ++head) {
        std::map<unsigned, std::string> side;
        for (const TrackInfo& t : image.tracks)
            if (t.head == head) side[t.cylinder] = trackText(t);
        // The map orders one side's tracks by cylinder. A run grows only when the next cylinder
        // follows directly and its text is equal, so a gap or a change starts a new run.
        for (const auto& [cylinder, text] : side) {
            if (!runs.empty() && runs.back().head == head && runs.back().last + 1 == cylinder &&
                runs.back().text == text)
                runs.back().last = cylinder;
            else
                runs.push_back({head, cylinder, cylinder, text});
        }
    }
    // The sort is stable, so for the same first cylinder side 0 still comes before side 1. Two
    // sides of 0-39 print as "cylinders 0-39 side 0" and then "cylinders 0-39 side 1".
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    for (const Run& r : runs) {
        const std::string cylinders = r.first == r.last ? "cylinder " + std::to_string(r.first)
                                                        : "cylinders " + std::to_string(r.first) + "-" +
                                                              std::to_string(r.last);
        std::printf("%s side %u: %s\n", cylinders.c_str(), r.head, r.text.c_str());
    }
    return statusDone;
}


int commandPut(const Options& options) {
    std::vector<std::string> sources(options.operands.begin() + 1, options.operands.end());
    int user = 0;
    std::string rename;
    // A lone operand is always a source. A final "N:" or "N:NAME" becomes the target only after at
    // least one source.
    if (sources.size() > 1 && parseTarget(sources.back(), &user, &rename)) {
        sources.pop_back();
        // parseTarget admits up to two digits, so values from 32 to 99 are refused here with a
        // usage status.
        if (user > 31) {
            std::fprintf(stderr, "korval: %s: the user area must be 0 to 31\n", options.operands.back().c_str());
            return statusUsage;
        }
    }
    // An empty first character means no rename, and every source then keeps its own base name.
    char renamed[13] = "";
    if (!rename.empty() && !makeCpmName(rename.c_str(), renamed))
        fail("CP/M cannot hold the name '" + rename + "'");
    // The check runs before the image is opened, so a bad argument changes nothing.
    if (renamed[0] && sources.size() > 1) fail("a new name is given to a single file only");
    openImage(options, false);
    int status = statusDone;
    for (const std::string& source : sources) {
        // Only the part after the last slash becomes the CP/M name.
        const size_t slash = source.rfind('/');
        const std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
        char name[13];
        if (renamed[0]) {
            std::strcpy(name, renamed);
        } else if (!makeCpmName(base.c_str(), name)) {
            std::fprintf(stderr, "korval: %s: CP/M cannot hold the name '%s'\n", source.c_str(), base.c_str());
            status = statusFailed;
            continue;
        }
        // Never wait on a FIFO or a device the user named.
        const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        // fstat examines the file that was actually opened, so the regular-file check and the
        // later read concern the same file.
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "korval: %s: %s\n", source.c_str(),
                         fd < 0 ? std::strerror(errno) : "not a plain file");
            if (fd >= 0) ::close(fd);
            status = statusFailed;
            continue;
        }
        const std::string target = std::to_string(user) + ":" + name;
        // An existing file of that name and area is replaced only with --yes or a yes at the
        // terminal.
        if (fileExists(name, user) && !mayReplace(target, options.yes)) {
            ::close(fd);
            status = statusFailed;
            continue;
        }
        // putFile's reader receives a pointer to this local descriptor as its context.
        int context = fd;
        currentSession().activity = target;
        const WriteStatus written = putFile(name, user, FileSource{readHostFile, &context});
        currentSession().activity.clear();
        ::close(fd);
        if (written == WriteStatus::written) continue;
        status = statusFailed;
        const char* why = written == WriteStatus::diskFull        ? "the diskette is full"
                          : written == WriteStatus::directoryFull ? "the directory is full"
                          : written == WriteStatus::readFailed    ? "cannot read it"
                          : written == WriteStatus::noMemory      ? "out of memory"
                                                                  : "no free temporary name to replace the old file";
        std::fprintf(stderr, "korval: %s: %s; not copied\n", source.c_str(), why);
        // A full diskette, a full directory or no memory would stop every later file as well, so
        // the loop ends. After the other failures, the next source is still tried.
        if (written == WriteStatus::diskFull || written == WriteStatus::directoryFull ||
            written == WriteStatus::noMemory)
            break;
    }
    return closeDiskette(status);
}


int commandId(const Options& options) {
    const std::string& path = options.operands.front();
    const ImageTracks image = readImage(path);
    // Images are always prepared read-only here, because identifying only reads.
    DiskFormat* format = prepareImage(options, image, true);
    currentDrive = 'A';
    int status = statusDone;
    if (format) {
        // A raw dump is laid out so when the probe starts its session.
        currentFormat = format;
        static ProbedDiskette layout;
        probeLayout(currentDrive, layout);
        // Only the named format is judged, and its verdict sets the exit status.
        const Judgement j = judgeFormat(*format, layout, driveSectorSource(currentDrive));
        std::printf("%s %s: %s\n", format->name, j.fits ? "fits" : "does not fit", j.reason.c_str());
        status = j.fits ? statusDone : statusFailed;
    } else {
        // Without -f, every fitting format is listed in ranked order on standard output, ties
        // included, and no choice is made.
        const std::vector<Candidate> ranked = rankedFormats(image);
        if (ranked.empty()) std::fprintf(stderr, "korval: %s: no format fits this diskette\n", path.c_str());
        listCandidates(ranked, stdout);
        status = ranked.empty() ? statusFailed : statusDone;
    }
    startSession(currentDrive, 0, 0, 0);
    endSession(currentDrive, 0);
    return status;
}

int commandInit(const Options& options) {
    const std::string& path = options.operands.front();
    struct stat st;
    const bool exists = lstat(path.c_str(), &st) == 0;
    // An existing image is formatted again only with --force, and only if it is a plain file.
    if (exists && !options.force) fail(path + " exists; --force formats it anew");
    if (exists && !S_ISREG(st.st_mode)) fail(path + " is no plain file");
    if (exists && !options.yes) {
        // Without a terminal and without --yes, an existing image is not erased.
        if (!isatty(0)) fail("all files on " + path + " would be erased; --yes formats it");
        if (!askYes("All files on " + path + " will be erased. Format?")) fail("nothing formatted");
    }
    startPc();
    loadDefinitions(findDefinitions(options.defs));
    DiskFormat* format = namedFormat(options.format);
    // The drive the format's own diskettes go in; an existing image is
    // replaced only once the new one is complete, by a file whose name ends
    // as its own, so that it is of the same kind.
    const size_t dot = path.rfind('.');
    // A dot counts as an extension only if no slash follows it. "disk.img" becomes
    // "disk.korval-new.img", while "dir.d/disk" becomes "dir.d/disk.korval-new".
    const bool typed = dot != std::string::npos && path.find('/', dot) == std::string::npos;
    const std::string fresh = !exists ? path
                              : typed ? path.substr(0, dot) + ".korval-new" + path.substr(dot)
                                      : path + ".korval-new";
    // Any file left at the temporary name is removed before the new image is created there.
    if (exists) std::remove(fresh.c_str());
    insertDrive(fresh, driveForFormat(*format), false, true);
    startDriveSession(format, false);
    // formatDiskette fills this buffer with the ID table of each track. A failed allocation stops
    // before anything is formatted.
    uint8_t* idBuffer = allocDmaBuffer(formatIdBufferSize(*format));
    if (!idBuffer) fail("out of memory for the format's ID table");
    currentSession().activity = "the new diskette";
    formatDiskette(idBuffer);
    // Ending the session hands the drive back, and the image is saved then.
    const int status = closeDiskette(statusDone);
    // rename puts the finished image over the old one in one step, so a failure before this point
    // leaves the old image unchanged.
    if (exists && std::rename(fresh.c_str(), path.c_str()) != 0)
        fail("cannot put the new image in place of " + path + ": " + std::strerror(errno));
    return status;
}

}  // namespace korval
