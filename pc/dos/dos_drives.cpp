// DOS drive letters and the way DOS names become host paths.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <cstring>
#include <string_view>

#include "dos.h"

namespace pc {

namespace {

// One map serves the whole process and is set up on first use by driveMap; drives are indexed by
// letter with 0 = A:, and current starts at C: (2).
struct DriveMap {
    bool ready = false;
    std::array<DosDrive, dosDriveCount> drives;
    int current = 2;
    // Host names that a scan found for a name in other letters, by folder
    // and name as asked: a program names its folder the same way again and
    // again, and each scan reads the whole folder. A match is taken again
    // only while it still exists.
    std::map<std::string, std::string> caseMatches;
};

// getcwd writes a NUL-terminated string into the 4096-byte buffer, so the string is cut back at
// that NUL; when getcwd fails the host root "/" stands in.
std::string hostCurrentDirectory() {
    std::string dir(4096, '\0');
    if (!getcwd(dir.data(), dir.size())) return "/";
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// Empty pieces from leading, trailing or doubled slashes are dropped: "/a//b/" gives {"a", "b"}.
std::vector<std::string> splitHostPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The host root, and any run of slashes alone, becomes the empty string, so callers that append
// "/" + name never produce a doubled slash: "/home/x//" gives "/home/x", "/" gives "".
std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder == "/" ? std::string() : folder;
}

// The part of a host path below root, or false when it lies outside.
bool below(const std::string& root, const std::string& path, std::string* rest) {
    // The prefix test alone would put "/home/xy" below "/home/x"; the next check requires a '/'
    // right after the prefix. An empty root holds every absolute path, with the whole path as
    // rest.
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() > root.size() && path[root.size()] != '/') return false;
    *rest = path.substr(root.size());
    return true;
}

// The current directory is the host's, split into names, when it lies below the new root, else the
// root itself. The diskette flag is left as it was.
void setFolder(DosDrive& d, const std::string& hostFolder) {
    d.folder = true;
    d.hostRoot = withoutTrailingSlash(hostFolder);
    d.current.clear();
    std::string rest;
    if (below(d.hostRoot, hostCurrentDirectory(), &rest)) d.current = splitHostPath(rest);
}

// The first call maps C: to the host root, which is stored as the empty string, and makes it
// current.
DriveMap& driveMap() {
    static DriveMap map;
    if (!map.ready) {
        map.ready = true;
        setFolder(map.drives[2], "/");
        map.current = 2;
    }
    return map;
}

// Each byte goes through uint8_t first so that std::toupper never sees a negative value.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i]))) return false;
    return true;
}

// The host name in folder that a DOS name component means: the exact name
// if present, else the first entry equal to it without regard to case.
bool findHostName(const std::string& folder, const std::string& component, std::string* found) {
    // An exact name wins, checked with lstat, so a dangling symbolic link still counts as present.
    // Only after that is the cache tried, and then a full scan.
    std::string path = (folder.empty() ? "" : folder) + "/" + component;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        *found = component;
        return true;
    }
    auto& known = driveMap().caseMatches;
    const std::string key = folder + '/' + component;
    // A cached match is used only while lstat still finds it; a stale entry is dropped and the
    // folder is scanned again.
    if (auto it = known.find(key); it != known.end()) {
        if (lstat((folder + "/" + it->second).c_str(), &st) == 0) {
            *found = it->second;
            return true;
        }
        known.erase(it);
    }
    DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return false;
    std::string best;
    // Among several entries that differ only in case, the smallest in byte order wins: asking
    // "Readme" when "README" and "readme" both exist gives "README".
    while (dirent* e = readdir(dir)) {
        if (sameIgnoringCase(e->d_name, component) && (best.empty() || best > e->d_name))
            best = e->d_name;
    }
    closedir(dir);
    if (best.empty()) return false;
    known[key] = best;
    *found = best;
    return true;
}

// stat follows symbolic links, so a link to a folder counts as a directory; an empty path means
// the host root.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.empty() ? "/" : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "con.txt" gives con, "PRN:" gives prn, and "LPT1.DAT" gives prn as well.
DosDevice deviceNamed(std::string_view component) {
    // A device keeps its meaning with any extension and in any folder.
    std::string_view base = component.substr(0, component.find('.'));
    if (!base.empty() && base.back() == ':') base.remove_suffix(1);
    if (sameIgnoringCase(base, "NUL")) return DosDevice::nul;
    if (sameIgnoringCase(base, "CON")) return DosDevice::con;
    if (sameIgnoringCase(base, "PRN") || sameIgnoringCase(base, "LPT1")) return DosDevice::prn;
    return DosDevice::none;
}

}  // namespace

// Every letter is cleared, and so are the cached case matches; C: is then mapped to the root
// again. ready stays set, so driveMap does not repeat the set-up.
void resetDosDrives() {
    DriveMap& map = driveMap();
    map.drives = {};
    map.caseMatches.clear();
    setFolder(map.drives[2], "/");
    map.current = 2;
}

// drive indexes the array directly, so it must lie in 0..25.
void mapDosFolder(int drive, const std::string& hostFolder) {
    setFolder(driveMap().drives[drive], hostFolder);
}

// The folder flag is left untouched, so a letter can be both; resolveDosName looks only at the
// folder side.
void mapDosDiskette(int drive, uint8_t adapter, uint8_t unit) {
    DosDrive& d = driveMap().drives[drive];
    d.diskette = true;
    d.adapter = adapter;
    d.unit = unit;
}

bool dosDriveExists(int drive) {
    if (drive < 0 || drive >= dosDriveCount) return false;
    const DosDrive& d = driveMap().drives[drive];
    return d.folder || d.diskette;
}

const DosDrive& dosDrive(int drive) { return driveMap().drives[drive]; }

int currentDosDrive() { return driveMap().current; }

bool setCurrentDosDrive(int drive) {
    if (!dosDriveExists(drive)) return false;
    driveMap().current = drive;
    return true;
}

ResolvedName resolveDosName(const char* name) {
    ResolvedName r;
    std::string_view text(name ? name : "");
    DriveMap& map = driveMap();
    r.drive = map.current;
    // "b:FILE" selects drive 1; without a prefix the current drive is used.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(uint8_t(text[0]))) {
        r.drive = std::toupper(uint8_t(text[0])) - 'A';
        text.remove_prefix(2);
    }

    std::vector<std::string_view> parts;
    size_t i = 0;
    // The test is <= so that empty text, or a trailing separator, leaves an empty last part. That
    // part resolves to the folder reached so far: "\\DOS\\" gives "", "DOS", "".
    while (i <= text.size()) {
        size_t j = text.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = text.size();
        parts.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    // Devices are recognised before the drive is checked, so "X:\\ANY\\NUL" is the null device
    // even when X: does not exist.
    if (!parts.empty()) {
        r.device = deviceNamed(parts.back());
        if (r.device != DosDevice::none) return r;
    }

    // A letter that is only a diskette has no host folder to resolve names in, so it gets error 3
    // like a missing drive.
    if (!dosDriveExists(r.drive) || !map.drives[r.drive].folder) {
        r.error = 3;
        return r;
    }
    const DosDrive& d = map.drives[r.drive];
    bool absolute = !text.empty() && (text[0] == '\\' || text[0] == '/');
    // An absolute name starts at the drive's root, a relative one at its current directory.
    std::vector<std::string> path = absolute ? std::vector<std::string>() : d.current;

    // Every component but the last must be an existing folder.
    std::string host = d.hostRoot;
    auto hostOf = [&](const std::vector<std::string>& p) {
        std::string h = d.hostRoot;
        for (const auto& c : p) h += "/" + c;
        return h;
    };
    host = hostOf(path);
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string_view part = parts[k];
        bool last = k + 1 == parts.size();
        if (part.empty() || part == ".") {
            if (last) {
                r.hostPath = host.empty() ? "/" : host;
                r.exists = true;
                r.directory = true;
            }
            continue;
        }
        // ".." stops at the drive's root and never climbs into the host folders above it.
        if (part == "..") {
            if (!path.empty()) path.pop_back();
            host = hostOf(path);
            if (last) {
                r.hostPath = host.empty() ? "/" : host;
                r.exists = true;
                r.directory = true;
            }
            continue;
        }
        std::string found;
        bool exists = findHostName(host, std::string(part), &found);
        // Every component before the last must already exist and be a directory; otherwise the
        // result is error 3 (path not found).
        if (!last) {
            if (!exists || !isDirectory(host + "/" + found)) {
                r.error = 3;
                return r;
            }
            path.push_back(found);
            host = hostOf(path);
            continue;
        }
        r.exists = exists;
        // A last component that does not exist keeps its spelling as given, so a file can be
        // created under that name.
        r.hostPath = host + "/" + (exists ? found : std::string(part));
        r.directory = exists && isDirectory(r.hostPath);
    }
    return r;
}

std::string dosPathList(const std::string& hostList) {
    std::string out;
    size_t i = 0;
    // The test is <= so that an empty list, or a trailing ':', yields an empty element and hence a
    // trailing ';'.
    while (i <= hostList.size()) {
        size_t j = hostList.find(':', i);
        if (j == std::string::npos) j = hostList.size();
        std::string element = hostList.substr(i, j - i);
        if (i > 0) out += ';';
        if (!element.empty() && element[0] == '/') {
            // The drive whose folder holds it most closely.
            int bestDrive = -1;
            size_t bestLength = 0;
            std::string bestRest;
            DriveMap& map = driveMap();
            for (int d = 0; d < dosDriveCount; ++d) {
                const DosDrive& drive = map.drives[d];
                std::string rest;
                if (!drive.folder || !below(drive.hostRoot, element, &rest)) continue;
                // The longest root wins. With C: = "" and D: = "/home/u", the element
                // "/home/u/bin" becomes "D:\\bin"; the root itself becomes "D:\\".
                if (bestDrive < 0 || drive.hostRoot.size() > bestLength) {
                    bestDrive = d;
                    bestLength = drive.hostRoot.size();
                    bestRest = rest;
                }
            }
            if (bestDrive >= 0) {
                element = std::string(1, char('A' + bestDrive)) + ":" +
                          (bestRest.empty() ? std::string("/") : bestRest);
            }
        }
        // Relative elements, and absolute ones under no mapped folder, only have their slashes
        // turned into backslashes.
        for (char& c : element)
            if (c == '/') c = '\\';
        out += element;
        i = j + 1;
    }
    return out;
}

void dosDateTime(std::time_t t, uint16_t* date, uint16_t* time) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // Times before 1980 clamp to 1 Jan 1980 00:00:00, and times after 2107 to 31 Dec 2107
    // 23:59:58. These are the limits of the 7-bit year field.
    if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
    if (tm.tm_year > 80 + 127) tm = std::tm{58, 59, 23, 31, 11, 80 + 127, 0, 0, 0, 0, nullptr};
    *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// A short name needs a base of 1 to 8 characters and at most one dot, with 1 to 3 characters after
// it. Each other character must be a letter, a digit or in allowed. "readme.txt" gives
// "README.TXT", while "a.b.c", "name." and ".profile" are refused.
bool dosShortName(const std::string& hostName, std::string* out) {
    static constexpr std::string_view allowed = "!#$%&'()-@^_`{}~";
    size_t dot = hostName.find('.');
    std::string base = hostName.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : hostName.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && (ext.empty() || ext.find('.') != std::string::npos))
        return false;
    std::string name;
    for (char c : hostName) {
        if (c == '.') {
            name += c;
            continue;
        }
        if (!std::isalnum(uint8_t(c)) && allowed.find(c) == std::string_view::npos) return false;
        name += char(std::toupper(uint8_t(c)));
    }
    *out = name;
    return true;
}

namespace {

// A name or pattern in the 11-character form of a directory entry: the name
// padded to 8, the extension to 3; '*' fills the rest of its field with '?'.
std::string elevenCharacters(const std::string& text) {
    std::string out(11, ' ');
    size_t dot = text.find('.');
    // "." and ".." stay whole in the name field instead of splitting into an empty name and an
    // extension.
    if (text == "." || text == "..") dot = std::string::npos;
    std::string base = text.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto fill = [&](const std::string& field, size_t at, size_t width) {
        for (size_t i = 0; i < field.size() && i < width; ++i) {
            if (field[i] == '*') {
                for (size_t k = i; k < width; ++k) out[at + k] = '?';
                return;
            }
            out[at + i] = char(std::toupper(uint8_t(field[i])));
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return out;
}

}  // namespace

// A '?' in the pattern matches any character, the padding space included; every other position
// must be equal after upper-casing.
bool dosNameMatches(const std::string& pattern, const std::string& name) {
    std::string p = elevenCharacters(pattern), n = elevenCharacters(name);
    for (size_t i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

}  // namespace pc
