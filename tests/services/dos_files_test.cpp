/*
 * Tests the DOS file layer over host folders. It covers how DOS names resolve to host paths,
 * device names, directory searches and short-name rules, then handle-based file calls, drive
 * selection and PATH conversion. Fixtures build files in a scratch folder, reset the drive table
 * and map the folder as D:, so each test starts from the same mappings. Failures come back as DOS
 * error numbers such as 2, 3, 5, 6 and 18, which the cases compare directly.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <ctime>

#include "dos.h"
#include "fixture.h"
#include "hardware.h"

namespace {

constexpr int D = 3;  // drive D:

// Stamps a host file with a local date and time, as DOS shows them.
void setLocalTime(const std::string& file, int year, int month, int day, int hour, int minute,
                  int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out daylight saving, so the stamp reads back as the given local time.
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    // Access and modification times are both set to it.
    utimbuf times{when, when};
    utime(file.c_str(), &times);
}

class DosNames : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // Two names that differ only in case are included, to check which one wins.
        makeFile("Sub/File.txt");
        makeFile("Sub/Deep/x.bin");
        makeFile("UPPER.DAT");
        makeFile("lower.txt");
        makeFile("MIXED.TXT");
        makeFile("Mixed.Txt");
        // Clears earlier mappings before D: is mapped to the scratch root.
        pc::resetDosDrives();
        pc::mapDosFolder(D, root);
    }
};

TEST_F(DosNames, NamesMapToHostPaths) {
    struct Case {
        const char* name;
        int error;
        const char* host;  // below the folder; nullptr for a device
        bool exists;
    };
    const Case cases[] = {
        {"D:\\SUB\\FILE.TXT", 0, "/Sub/File.txt", true},
        {"D:/sub/file.txt", 0, "/Sub/File.txt", true},
        {"d:\\Sub/Deep\\X.BIN", 0, "/Sub/Deep/x.bin", true},
        {"D:lower.TXT", 0, "/lower.txt", true},
        {"D:\\upper.dat", 0, "/UPPER.DAT", true},
        {"D:\\Sub\\New.Txt", 0, "/Sub/New.Txt", false},
        {"D:\\SUB\\..\\UPPER.DAT", 0, "/UPPER.DAT", true},
        {"D:\\.\\SUB\\.\\FILE.TXT", 0, "/Sub/File.txt", true},
        {"D:\\..\\lower.txt", 0, "/lower.txt", true},  // no way above the root
        {"D:\\MIXED.TXT", 0, "/MIXED.TXT", true},      // the exact name wins
        {"D:\\Mixed.Txt", 0, "/Mixed.Txt", true},
        {"D:\\mixed.txt", 0, "/MIXED.TXT", true},
        {"D:\\missing\\x.txt", 3, nullptr, false},
        {"D:\\lower.txt\\x", 3, nullptr, false},  // a file is no folder
        {"Q:\\x.txt", 3, nullptr, false},         // no such drive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ResolvedName r = pc::resolveDosName(c.name);
        EXPECT_EQ(r.error, c.error);
        // None of these names is a device.
        EXPECT_EQ(r.device, pc::DosDevice::none);
        if (c.host) {
            EXPECT_EQ(r.hostPath, root + c.host);
            EXPECT_EQ(r.exists, c.exists);
            EXPECT_EQ(r.drive, D);
        }
    }
}

// A name found in other letters is found again the same way, and a host
// name that has gone since is not: the folder is read again.
TEST_F(DosNames, ANameInOtherLettersFollowsTheFolder) {
    EXPECT_EQ(pc::resolveDosName("D:\\SUB\\FILE.TXT").hostPath, root + "/Sub/File.txt");
    // The second lookup of the same name must give the same host path.
    EXPECT_EQ(pc::resolveDosName("D:\\SUB\\FILE.TXT").hostPath, root + "/Sub/File.txt");
    // The folder is renamed on the host in case only, and the next lookup follows it.
    ASSERT_EQ(rename(path("Sub").c_str(), path("sub").c_str()), 0);
    pc::ResolvedName moved = pc::resolveDosName("D:\\SUB\\FILE.TXT");
    EXPECT_EQ(moved.hostPath, root + "/sub/File.txt");
    EXPECT_TRUE(moved.exists);
    ASSERT_EQ(rename(path("sub").c_str(), path("elsewhere").c_str()), 0);
    // With the folder gone, the lookup fails with 3.
    EXPECT_EQ(pc::resolveDosName("D:\\SUB\\FILE.TXT").error, 3);
}

TEST_F(DosNames, DeviceNamesInAnyFolderAndCase) {
    // Device names match in any folder and case, with an extension or a trailing colon; LPT1 is
    // the printer like PRN, while NULL and CONFIG.SYS are plain names.
    const std::pair<const char*, pc::DosDevice> cases[] = {
        {"NUL", pc::DosDevice::nul},        {"nul.txt", pc::DosDevice::nul},
        {"D:\\SUB\\NUL", pc::DosDevice::nul}, {"con", pc::DosDevice::con},
        {"CON:", pc::DosDevice::con},       {"PRN", pc::DosDevice::prn},
        {"lpt1", pc::DosDevice::prn},       {"NULL", pc::DosDevice::none},
        {"CONFIG.SYS", pc::DosDevice::none},
    };
    for (const auto& [name, device] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pc::resolveDosName(name).device, device);
    }
}

TEST_F(DosNames, RelativeNamesStartInTheDrivesCurrentFolder) {
    // The host's current folder is set before mapping, so D: starts in SUB because that folder
    // lies inside its root.
    ASSERT_EQ(chdir(path("Sub").c_str()), 0);
    pc::resetDosDrives();
    pc::mapDosFolder(D, root);  // the host's current folder lies inside
    pc::mapDosFolder(4, path("Sub/Deep"));  // E: does not hold it: its root
    ASSERT_TRUE(pc::setCurrentDosDrive(D));
    // Relative names start in SUB on D:, a leading backslash starts at D:'s root, E: starts at its
    // root, and C: maps the host root with the host's current folder.
    const std::pair<const char*, const char*> cases[] = {
        {"FILE.TXT", "/Sub/File.txt"},
        {"deep\\x.bin", "/Sub/Deep/x.bin"},
        {"..\\lower.txt", "/lower.txt"},
        {"\\UPPER.DAT", "/UPPER.DAT"},
        {"D:file.txt", "/Sub/File.txt"},
        {"E:X.BIN", "/Sub/Deep/x.bin"},
        {"C:x.bin", "/Sub/x.bin"},  // C: is the host root, in the host's folder
    };
    for (const auto& [name, host] : cases) {
        SCOPED_TRACE(name);
        pc::ResolvedName r = pc::resolveDosName(name);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.hostPath, root + host);
    }
    ASSERT_TRUE(pc::setCurrentDosDrive(2));
    // With C: current, a rooted name resolves from the host root.
    EXPECT_EQ(pc::resolveDosName("\\tmp").hostPath, "/tmp");
}

TEST_F(DosNames, FindFirstAndNextWithPatterns) {
    makeFile("find/KVGET.EXE", "12345");
    makeFile("find/kvlist.exe");
    makeFile("find/README");
    makeFile("find/notes.txt");
    makeFile("find/Long-file-name.text");
    makeFile("find/two.dots.x");
    makeFile("find/.hidden");
    makeFolder("find/SUBDIR");
    struct Case {
        const char* pattern;
        uint16_t attributes;
        const char* found;  // names in order, space-separated
        int error;
    };
    // Only valid short names are listed, upper-cased, and in name order for these cases. Folders,
    // with . and .., appear only when dosAttrDirectory is asked for. A pattern naming just a
    // folder, matching nothing or asking for a volume label gives 18, and a missing folder gives
    // 3.
    const Case cases[] = {
        {"D:\\FIND\\*.*", 0, "KVGET.EXE KVLIST.EXE NOTES.TXT README", 0},
        {"D:\\FIND\\*.EXE", 0, "KVGET.EXE KVLIST.EXE", 0},
        {"D:/find/*", 0, "README", 0},  // '*' alone: no extension
        {"D:\\FIND\\?????.EXE", 0, "KVGET.EXE", 0},
        {"D:\\FIND\\KV*.*", 0, "KVGET.EXE KVLIST.EXE", 0},
        {"D:\\FIND\\*.T?T", 0, "NOTES.TXT", 0},
        {"D:\\FIND\\readme", 0, "README", 0},
        {"D:\\FIND\\*.*", dosAttrDirectory, ". .. KVGET.EXE KVLIST.EXE NOTES.TXT README SUBDIR", 0},
        {"D:\\FIND\\SUBDIR", 0, "", 18},
        {"D:\\FIND\\NOTHING.*", 0, "", 18},
        {"D:\\FIND\\*.*", dosAttrVolume, "", 18},
        {"D:\\NOWHERE\\*.*", 0, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DosFindData area{};
        // The search keeps its state in the transfer area set before dosFindFirst.
        dosSetTransferArea(&area);
        int error = dosFindFirst(c.pattern, c.attributes);
        EXPECT_EQ(error, c.error);
        std::string names;
        if (error == 0) {
            do names.append(names.empty() ? "" : " ").append(area.name);
            while (dosFindNext() == 0);
        }
        EXPECT_EQ(names, c.found);
        EXPECT_EQ(dosFindNext(), 18);  // stays at the end
    }
}

TEST_F(DosNames, FindFillsTheEntryAndEachAreaKeepsItsOwnSearch) {
    makeFile("find/KVGET.EXE", "12345");
    makeFile("find/KVSUM.EXE", "12");
    // The read-only host file shows up as dosAttrReadOnly.
    chmod(path("find/KVSUM.EXE").c_str(), 0444);
    setLocalTime(path("find/KVGET.EXE"), 1989, 3, 7, 13, 45, 31);

    DosFindData first{}, second{};
    dosSetTransferArea(&first);
    ASSERT_EQ(dosFindFirst("D:\\FIND\\*.EXE", 0), 0);
    EXPECT_STREQ(first.name, "KVGET.EXE");
    EXPECT_EQ(first.size, 5u);
    EXPECT_EQ(first.attribute, dosAttrArchive);
    // The date packs years since 1980 in bits 9 to 15, the month in 5 to 8 and the day in 0 to 4:
    // 1989 gives 9.
    EXPECT_EQ(first.date, (9 << 9) | (3 << 5) | 7);
    // Seconds are stored halved, so 31 becomes 15.
    EXPECT_EQ(first.time, (13 << 11) | (45 << 5) | 15);

    // A second search in a private area leaves the first where it was.
    dosSetTransferArea(&second);
    ASSERT_EQ(dosFindFirst("D:\\FIND\\KVS*.*", 0), 0);
    EXPECT_EQ(second.attribute, dosAttrArchive | dosAttrReadOnly);
    EXPECT_EQ(dosFindNext(), 18);
    dosSetTransferArea(&first);
    // Back in the first area, the search resumes after KVGET.EXE.
    ASSERT_EQ(dosFindNext(), 0);
    EXPECT_STREQ(first.name, "KVSUM.EXE");
    EXPECT_EQ(dosGetTransferArea(), &first);
}

TEST(DosShortNames, OnlyValidShortNamesAreSeen) {
    // Accepted names have up to eight name and three extension characters, at most one dot, no
    // leading or trailing dot and no space or +; they come back upper-cased, and an empty name is
    // refused.
    const std::pair<const char*, const char*> cases[] = {
        {"kvget.exe", "KVGET.EXE"}, {"README", "README"},  {"a.b", "A.B"},
        {"12345678.123", "12345678.123"}, {"$x~1.{}", "$X~1.{}"},
        {"123456789.txt", nullptr}, {"name.text", nullptr}, {"two.dots.x", nullptr},
        {".hidden", nullptr}, {"trail.", nullptr}, {"sp ace.txt", nullptr},
        {"plus+.txt", nullptr}, {"", nullptr},
    };
    for (const auto& [host, dos] : cases) {
        SCOPED_TRACE(host);
        std::string out;
        EXPECT_EQ(pc::dosShortName(host, &out), dos != nullptr);
        if (dos) {
            EXPECT_EQ(out, dos);
        }
    }
}

class DosFiles : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        pc::resetDosDrives();
        pc::mapDosFolder(D, root);
        // Plain names land in the scratch root.
        pc::setCurrentDosDrive(D);
    }
};

TEST_F(DosFiles, CreateWriteSeekReadAndClose) {
    uint16_t h, done;
    // The host file keeps the case given, New.Dat.
    ASSERT_EQ(dosCreate("New.Dat", 0, &h), 0);
    EXPECT_GE(h, 5);  // after the five standard handles
    ASSERT_EQ(dosWrite(h, "hello, world", 12, &done), 0);
    EXPECT_EQ(done, 12);
    uint32_t at;
    // 5 back from the end of 12 bytes gives position 7.
    ASSERT_EQ(dosSeek(h, -5, dosSeekEnd, &at), 0);
    EXPECT_EQ(at, 7u);
    char text[16] = {};
    ASSERT_EQ(dosRead(h, text, sizeof text, &done), 0);
    EXPECT_EQ(done, 5);
    EXPECT_STREQ(text, "world");
    ASSERT_EQ(dosSeek(h, 5, dosSeekStart, &at), 0);
    ASSERT_EQ(dosWrite(h, "", 0, &done), 0);  // a write of nothing sets the length
    ASSERT_EQ(dosClose(h), 0);
    EXPECT_EQ(readFile("New.Dat"), "hello");
    // Closing the same handle again gives 6, invalid handle.
    EXPECT_EQ(dosClose(h), 6);

    ASSERT_EQ(dosOpen("NEW.DAT", dosOpenRead, &h), 0);  // found in any case
    // Writing through a read-only open gives 5.
    EXPECT_EQ(dosWrite(h, "x", 1, &done), 5);
    ASSERT_EQ(dosRead(h, text, 16, &done), 0);
    EXPECT_EQ(done, 5);
    ASSERT_EQ(dosRead(h, text, 16, &done), 0);
    EXPECT_EQ(done, 0);  // end of file
    dosClose(h);

    ASSERT_EQ(dosCreate("new.dat", 0, &h), 0);  // an existing file is truncated
    dosClose(h);
    // new.dat found New.Dat in other letters and truncated it under its host name.
    EXPECT_EQ(readFile("New.Dat"), "");
}

TEST_F(DosFiles, NewProgramFilesCanBeRun) {
    struct Case {
        const char* name;
        bool runnable;
    } cases[] = {{"KVLIST.EXE", true}, {"pip.com", true}, {"PIP.CPM", false}, {"DATA.TXT", false}};
    for (const auto& c : cases) {
        uint16_t h;
        ASSERT_EQ(dosCreate(c.name, 0, &h), 0);
        dosClose(h);
        struct stat st {};
        ASSERT_EQ(stat((root + "/" + c.name).c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, c.runnable) << c.name;
    }
}

TEST_F(DosFiles, FailuresGiveDosErrors) {
    makeFolder("Folder");
    makeFile("ro.txt", "keep");
    chmod(path("ro.txt").c_str(), 0444);
    uint16_t h;
    // 2 for a missing file, 3 for a missing folder, 5 for access denied.
    EXPECT_EQ(dosOpen("absent.txt", dosOpenRead, &h), 2);
    EXPECT_EQ(dosOpen("nofolder\\absent.txt", dosOpenRead, &h), 3);
    EXPECT_EQ(dosCreate("nofolder\\new.txt", 0, &h), 3);
    EXPECT_EQ(dosCreate("FOLDER", 0, &h), 5);  // a folder cannot be made a file
    // A drive alone, or a name ending in a backslash, has no file part.
    EXPECT_EQ(dosCreate("D:", 0, &h), 5);
    EXPECT_EQ(dosCreate("D:\\FOLDER\\", 0, &h), 5);
    EXPECT_EQ(dosOpen("Folder", dosOpenWrite, &h), 5);
    EXPECT_EQ(dosOpen("Q:X.TXT", dosOpenRead, &h), 3);
    EXPECT_EQ(dosDelete("RO.TXT"), 5);  // read-only
    EXPECT_EQ(dosDelete("absent.txt"), 2);
    EXPECT_EQ(dosDelete("folder"), 5);
    EXPECT_EQ(readFile("ro.txt"), "keep");
    uint16_t done;
    char c;
    // Handles that are not open, whether near or far past the standard five, give 6.
    EXPECT_EQ(dosRead(19, &c, 1, &done), 6);
    EXPECT_EQ(dosWrite(200, &c, 1, &done), 6);
    EXPECT_EQ(dosSeek(5, 0, dosSeekStart, nullptr), 6);
}

// DOS files are plain host files: a FIFO would hold the open forever.
TEST_F(DosFiles, AFifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(path("PIPE.TXT").c_str(), 0666), 0);
    uint16_t h;
    EXPECT_EQ(dosOpen("PIPE.TXT", dosOpenRead, &h), 5);
    EXPECT_EQ(dosOpen("PIPE.TXT", dosOpenReadWrite, &h), 5);
    // Any nonzero error is accepted for a write-only open.
    EXPECT_NE(dosOpen("PIPE.TXT", dosOpenWrite, &h), 0);
    EXPECT_EQ(dosCreate("PIPE.TXT", 0, &h), 5);
    EXPECT_EQ(dosOpen("PIPE.TXT", dosOpenRead, &h), 5);  // no handle was lost
}

// A diskette image in a drive is written by its own save only, under any
// name that leads to it.
TEST_F(DosFiles, ALoadedImageIsNeverWrittenThroughDos) {
    std::filesystem::copy_file(std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD", path("DISK.IMD"));
    // The hard link gives the same image a second name.
    std::filesystem::create_hard_link(path("DISK.IMD"), path("LINK.IMD"));
    const std::string before = readFile("DISK.IMD");
    // The image goes into drive 0 so the DOS layer knows it as loaded.
    pc::powerOn(pc::MachineModel::AT);
    pc::installDrive(0, 0, pc::DriveType::k360);
    std::string error;
    ASSERT_TRUE(pc::insertDiskette(0, 0, path("DISK.IMD"), true, &error)) << error;

    uint16_t h;
    EXPECT_EQ(dosCreate("DISK.IMD", 0, &h), 5);
    EXPECT_EQ(dosCreate("link.imd", 0, &h), 5);
    EXPECT_EQ(dosOpen("DISK.IMD", dosOpenWrite, &h), 5);
    EXPECT_EQ(dosOpen("LINK.IMD", dosOpenReadWrite, &h), 5);
    EXPECT_EQ(dosDelete("DISK.IMD"), 5);
    EXPECT_EQ(dosRename("DISK.IMD", "MOVED.IMD"), 5);
    EXPECT_EQ(dosDelete("LINK.IMD"), 5);
    // The file's bytes are unchanged after every refused call.
    EXPECT_EQ(readFile("DISK.IMD"), before);
    // Reading it is harmless.
    ASSERT_EQ(dosOpen("DISK.IMD", dosOpenRead, &h), 0);
    dosClose(h);
}

TEST_F(DosFiles, HandlesRunOut) {
    makeFile("a.txt");
    std::vector<uint16_t> open;
    uint16_t h;
    while (dosOpen("A.TXT", dosOpenRead, &h) == 0) open.push_back(h);
    EXPECT_EQ(open.size(), 15u);  // FILES=20 less the five standard handles
    // 4 means too many open files, and the same holds for create.
    EXPECT_EQ(dosOpen("A.TXT", dosOpenRead, &h), 4);
    EXPECT_EQ(dosCreate("B.TXT", 0, &h), 4);
    EXPECT_FALSE(std::filesystem::exists(path("B.TXT")));  // nothing left behind
    dosClose(open.back());
    EXPECT_EQ(dosOpen("A.TXT", dosOpenRead, &h), 0);
    // The freed handle number is handed out again.
    EXPECT_EQ(h, open.back());
    for (uint16_t each : open) dosClose(each);
}

TEST_F(DosFiles, DeleteAndRename) {
    makeFile("old.txt", "data");
    makeFile("other.txt");
    makeFolder("Sub");
    EXPECT_EQ(dosRename("OLD.TXT", "OTHER.TXT"), 5);  // target exists
    EXPECT_EQ(dosRename("absent", "x"), 2);
    EXPECT_EQ(dosRename("OLD.TXT", "C:\\x.txt"), 17);  // another drive
    // Rename can move a file into another folder, found in any case.
    EXPECT_EQ(dosRename("OLD.TXT", "sub\\Moved.txt"), 0);
    EXPECT_EQ(readFile("Sub/Moved.txt"), "data");
    EXPECT_EQ(dosRename("SUB\\MOVED.TXT", "SUB\\moved.TXT"), 0);  // case only
    EXPECT_EQ(readFile("Sub/moved.TXT"), "data");
    // Delete also finds the name in any case.
    EXPECT_EQ(dosDelete("sub\\MOVED.txt"), 0);
    EXPECT_FALSE(std::filesystem::exists(path("Sub/moved.TXT")));
}

TEST_F(DosFiles, DevicesAndDeviceInformation) {
    uint16_t h, done, info;
    // Creating NUL opens the device and makes no host file.
    ASSERT_EQ(dosCreate("NUL", 0, &h), 0);
    EXPECT_EQ(dosWrite(h, "gone", 4, &done), 0);
    EXPECT_EQ(done, 4);
    ASSERT_EQ(dosDeviceInfo(h, &info), 0);
    EXPECT_EQ(info & 0x80, 0x80);  // a device
    uint32_t at = 99;
    EXPECT_EQ(dosSeek(h, 0, dosSeekEnd, &at), 0);
    // A seek on the device reports 0 even from the end.
    EXPECT_EQ(at, 0u);
    dosClose(h);

    makeFile("f.txt");
    ASSERT_EQ(dosOpen("f.txt", dosOpenReadWrite, &h), 0);
    ASSERT_EQ(dosDeviceInfo(h, &info), 0);
    // For a file, the low bits hold the drive and 40h stays set until the first write.
    EXPECT_EQ(info, 0x40 | D);  // a file on D:, not yet written
    dosWrite(h, "x", 1, &done);
    ASSERT_EQ(dosDeviceInfo(h, &info), 0);
    EXPECT_EQ(info, D);
    dosClose(h);
    // A closed handle gives 6.
    EXPECT_EQ(dosDeviceInfo(h, &info), 6);
}

TEST_F(DosFiles, FileTimeOfAHandle) {
    makeFile("dated.txt");
    setLocalTime(path("dated.txt"), 1995, 12, 31, 23, 59, 58);
    uint16_t h, date, time;
    ASSERT_EQ(dosOpen("DATED.TXT", dosOpenRead, &h), 0);
    ASSERT_EQ(dosGetFileTime(h, &date, &time), 0);
    EXPECT_EQ(date, (15 << 9) | (12 << 5) | 31);
    // 58 seconds halved gives 29.
    EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);

    utimbuf old{0, 0};  // 1970: before DOS's first date
    utime(path("dated.txt").c_str(), &old);
    ASSERT_EQ(dosGetFileTime(h, &date, &time), 0);
    // A time before 1980 reads as the first DOS date: year 0, month 1, day 1.
    EXPECT_EQ(date, (0 << 9) | (1 << 5) | 1);
}

TEST_F(DosFiles, DrivesCurrentAndSelected) {
    EXPECT_EQ(dosCurrentDrive(), D);
    // Selecting a drive returns the number of letters.
    EXPECT_EQ(dosSelectDrive(2), 5);  // C: and D: exist; LASTDRIVE is E at least
    EXPECT_EQ(dosCurrentDrive(), 2);
    EXPECT_EQ(dosSelectDrive(16), 5);  // Q: does not exist: nothing changes
    EXPECT_EQ(dosCurrentDrive(), 2);
    pc::mapDosFolder(7, root);
    // Mapping drive 7 raises the count to 8 and lets that drive be selected.
    EXPECT_EQ(dosSelectDrive(7), 8);
    EXPECT_EQ(dosCurrentDrive(), 7);
    uint8_t major, minor;
    dosVersion(&major, &minor);
    EXPECT_GE(major * 100 + minor, 310);  // the IOCTL queries exist
}

TEST(DosPath, HostListInDosForm) {
    pc::resetDosDrives();
    pc::mapDosFolder(D, "/opt/kv");
    // Host paths under D:'s folder become D: names, and others go through C: as the host root. The
    // match must end at a folder boundary, so /opt/kvx stays on C:, while relative and empty
    // entries stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin:/bin", "C:\\usr\\bin;C:\\bin"},
        {"/opt/kv/bin:/opt/kvx", "D:\\bin;C:\\opt\\kvx"},
        {"/opt/kv", "D:\\"},
        {"bin:", "bin;"},
        {"/", "C:\\"},
        {"", ""},
    };
    for (const auto& [host, dos] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(pc::dosPathList(host), dos);
    }
}

}  // namespace
