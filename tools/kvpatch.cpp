// kvpatch: writes a drive table behind the install marker of a program file,
// the way the installer does, so that a built program runs configured.
//
//   kvpatch FILE [--xt] L:place:type ...   write the table (atomically)
//   kvpatch FILE                           show the table
//
// place is p0-p3 (primary adapter, unit 0-3) or s0-s3 (secondary); type is a
// drive type code 0-5 or one of 360K 1.2M 720K 1.44M 8in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diskette/drive_table.h"

namespace {

// The table begins right after the marker text, so its offset from the marker equals the marker's
// length.
constexpr size_t tableOffset = installMarkerLength;
constexpr size_t tableSize = driveTableSize;

// Indexed by drive type code. parseType accepts only names 1 to 5, so type 0 can be given only as
// a digit.
const char* const typeNames[] = {"none", "360K", "1.2M", "720K", "1.44M", "8in"};

// Prints "kvpatch: ", then the format with up to two string arguments, then a newline, all on
// standard error. It returns 1 so callers can return it as the exit status.
int fail(const char* format, const char* a = "", const char* b = "") {
    std::fprintf(stderr, "kvpatch: ");
    std::fprintf(stderr, format, a, b);
    std::fprintf(stderr, "\n");
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kvpatch FILE [--xt] L:place:type ...\n"
                 "       kvpatch FILE            (shows the table)\n"
                 "  L      drive letter A-Z\n"
                 "  place  p0-p3 primary adapter unit, s0-s3 secondary adapter unit\n"
                 "  type   0-5 or 360K 1.2M 720K 1.44M 8in\n");
    return 1;
}

// A single digit from 0 to 5 is taken as the code; otherwise the names are compared ignoring case,
// so "1.44m" gives 4.
bool parseType(const std::string& text, uint8_t* type) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
        *type = uint8_t(text[0] - '0');
        return true;
    }
    for (uint8_t t = 1; t <= 5; ++t) {
        if (strcasecmp(text.c_str(), typeNames[t]) == 0) {
            *type = t;
            return true;
        }
    }
    return false;
}

// "A:p0:2" into letter, unit, adapter, type.
bool parseDrive(const std::string& arg, std::array<uint8_t, 4>* entry) {
    // Fixed layout: letter, colon, place letter, unit digit, colon, then the type, so "A:p0:2" at
    // 6 characters is the shortest form.
    if (arg.size() < 6 || arg[1] != ':' || arg[4] != ':') return false;
    const char letter = char(std::toupper(uint8_t(arg[0])));
    const char place = char(std::tolower(uint8_t(arg[2])));
    if (letter < 'A' || letter > 'Z') return false;
    if ((place != 'p' && place != 's') || arg[3] < '0' || arg[3] > '3') return false;
    uint8_t type;
    if (!parseType(arg.substr(5), &type)) return false;
    *entry = {uint8_t(letter), uint8_t(arg[3] - '0'), uint8_t(place == 's' ? 1 : 0), type};
    return true;
}

std::vector<size_t> findMarkers(const std::vector<char>& bytes) {
    const std::string marker = installMarkerText();
    std::vector<size_t> found;
    auto from = bytes.begin();
    for (;;) {
        auto at = std::search(from, bytes.end(), marker.begin(), marker.end());
        if (at == bytes.end()) break;
        found.push_back(size_t(at - bytes.begin()));
        // Searching again from one past each hit finds overlapping copies as well.
        from = at + 1;
    }
    return found;
}

void showTable(const uint8_t* t) {
    // kvpatch always writes at least one entry, so 0xFF in the first letter byte means no drive
    // was ever written.
    if (t[1] == 0xFF) {
        std::printf("unconfigured\n");
        return;
    }
    std::printf("%s", t[0] == 0 ? "XT" : "AT");
    for (int i = 0; i < 8; ++i) {
        const uint8_t* e = t + 1 + 4 * i;
        if (e[0] == 0xFF) continue;
        // Empty entries hold 0xFF and are skipped, so a table with A:p0:2 and B:s1:1 prints "AT
        // A:p0:2 B:s1:1".
        std::printf(" %c:%c%d:%d", e[0], e[2] ? 's' : 'p', e[1] & 3, e[3]);
    }
    std::printf("\n");
}

// The whole file; false with errno set when it cannot be read (a folder
// among them).
bool readWhole(const std::string& path, std::vector<char>* bytes) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // A folder can be opened read-only, so it is refused here with EISDIR.
    if (ok && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    char chunk[65536];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    // errno is kept across close so the caller reports the read's failure, not close's.
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return ok;
}

// New file beside the old one, flushed, then renamed over it.
// A symbolic link stays a link: the file it names is the one replaced.
int writeAtomically(const std::string& path, const std::vector<char>& bytes) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail("cannot read %s: %s", path.c_str(), std::strerror(errno));
    std::string target = path;
    // When realpath resolves the path, the temporary file is made in the real file's folder and
    // the rename replaces that file, leaving any link in place.
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    std::string temp = target + ".kvpatch-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return fail("cannot write beside %s: %s", path.c_str(), std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure, so the loop cannot spin forever.
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // The old file's mode bits are copied and the data flushed before the rename, so the name only
    // ever points at complete contents.
    ok = ok && fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
    const int savedErrno = errno;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(ok ? errno : savedErrno);
        // On failure the temporary file is removed and the original is left untouched.
        unlink(temp.c_str());
        return fail("cannot write %s: %s", path.c_str(), why.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return usage();
    const std::string path = argv[1];

    bool xt = false;
    std::vector<std::array<uint8_t, 4>> entries;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--xt") {
            xt = true;
            continue;
        }
        std::array<uint8_t, 4> entry;
        if (!parseDrive(arg, &entry)) return fail("bad drive \"%s\" (want L:place:type, e.g. A:p0:2)", arg.c_str());
        // Letters are compared after uppercasing, so "a:p0:1 A:p1:2" is refused.
        for (const auto& e : entries)
            if (e[0] == entry[0]) return fail("drive %s given twice", arg.substr(0, 1).c_str());
        entries.push_back(entry);
    }
    if (entries.size() > 8) return fail("at most 8 drives fit the table");
    // --xt only affects a written table, so giving it without drives is a usage error.
    if (xt && entries.empty()) return usage();

    std::vector<char> bytes;
    if (!readWhole(path, &bytes)) return fail("cannot read %s: %s", path.c_str(), std::strerror(errno));

    const std::vector<size_t> markers = findMarkers(bytes);
    if (markers.empty()) return fail("%s carries no install marker", path.c_str());
    if (markers.size() > 1) return fail("%s carries the install marker more than once", path.c_str());
    const size_t at = markers[0] + tableOffset;
    // A table that would run past the end of the file is refused before anything is shown or
    // written.
    if (at + tableSize > bytes.size()) return fail("%s ends inside its drive table", path.c_str());
    auto* table = reinterpret_cast<uint8_t*>(bytes.data() + at);

    if (entries.empty()) {
        showTable(table);
        return 0;
    }
    // Every byte is set to 0xFF first, so the entries not given read as empty and nothing of the
    // old table remains.
    std::memset(table, 0xFF, tableSize);
    table[0] = xt ? 0 : 1;
    // Entries are stored in command-line order from byte 1, four bytes each; eight entries fill
    // bytes 1 to 32.
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(table + 1 + 4 * i, entries[i].data(), 4);
    return writeAtomically(path, bytes);
}
