// The built korval against the peers: diskettes that cpmtools wrote and
// dsktrans (or the ImageDisk writer of the tests) laid out, in drives of
// every type, read and changed as cpmls, cpmcp and cpmrm do.
#include <gtest/gtest.h>

#include <regex>

#include "peer_diskette.h"

namespace {

using namespace kvtest;

// The binary under test is the one in the build tree, not an installed copy; KorvalInstall runs
// the installed one on its own.
std::string korvalPath() { return std::string(KV_BINARY_DIR) + "/korval"; }

// Each run starts in the test's folder with KORVAL_DEFS removed from the environment. Definitions
// therefore come only from -f/--defs, files in the folder, or where korval looks by itself. input
// is fed to standard input, so runs never wait on a terminal.
ProgramRun korval(const std::string& folder, const std::vector<std::string>& args, const std::string& input = "") {
    ProgramOptions options;
    options.workingFolder = folder;
    options.unset = {"KORVAL_DEFS"};
    options.input = input;
    return runProgram(korvalPath(), args, options);
}

// One of each drive korval chooses from the tracks.
const PeerFormat peerFormats[] = {
    {"E8SD", "8-inch single density", 77, 1, 26, 128, 1, 1, 0, 0, true, false, false, TrackOrder::sides, {}, 1024,
     64, 2, "8in", 5, true},
    {"F360", "40 tracks two sides", 40, 2, 9, 512, 1, 11, 0, 1, false, false, false, TrackOrder::sides, {}, 2048,
     64, 2, "360K", 1, false},
    {"F720", "80 tracks, 1024-byte sectors, cylinders order", 80, 2, 5, 1024, 1, 1, 0, 1, false, false, false,
     TrackOrder::cylinders, {}, 2048, 128, 2, "720K", 3, true},
    {"F12M", "5.25-inch 1.2 MB", 80, 2, 15, 512, 1, 1, 0, 1, false, true, false, TrackOrder::sides, {}, 2048, 256,
     1, "1.2M", 2, true},
    {"F144", "3.5-inch 1.44 MB, complemented", 80, 2, 18, 512, 1, 1, 0, 1, false, true, true, TrackOrder::sides,
     {}, 2048, 256, 1, "1.44M", 4, true},
};

// Six files in users 0 and 3: an empty one, one of exactly one 128-byte record, two larger than
// one 16384-byte logical extent (40000 and 70000 bytes) that take several directory entries, a
// small .com and a name with no type.
const std::vector<CpmFile> peerFiles = {
    {0, "empty.txt", ""},
    {0, "one.dat", patternBytes(128, 11)},
    {3, "several.bin", patternBytes(40000, 12)},
    {0, "big.dat", patternBytes(70000, 13)},
    {3, "pip.com", patternBytes(3000, 14)},
    {0, "noext", patternBytes(200, 15)},
};

// Builds, before each test, a diskette that cpmtools wrote with peerFiles; ASSERT_NO_FATAL_FAILURE
// ends the test at once if that fails. The tests then use the fixture's folder, f (the current
// PeerFormat), raw (the cpmtools image), imd and error.
class KorvalPeer : public PeerDisketteTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(makePeerDiskette("korval", peerFiles)); }
};

// Lines are sorted before comparing, so the listing must hold the same text as cpmls per file but
// may list the files in any order.
TEST_P(KorvalPeer, LsListsWhatCpmlsLists) {
    ProgramRun ls = korval(folder, {"ls", imd, "-f", f.name});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.err, "");
    std::vector<std::string> lines;
    std::istringstream text(ls.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, cpmlsFiles(folder, f, raw));

    // Sizes are whole records, as the peers' copies are once padded.
    ProgramRun json = korval(folder, {"ls", "--json", imd, "-f", f.name, "3:*"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Each object is searched for as one exact string, so field order, spacing and the false
    // attribute flags are fixed too. records is size / 128, exact because the copies are padded: a
    // copy of 256 bytes gives 2 records.
    for (const auto& [name, data] : peerCopies(3)) {
        std::string object = "{\"user\": 3, \"name\": \"" + upperCase(name) + "\", \"size\": " +
                             std::to_string(data.size()) + ", \"records\": " + std::to_string(data.size() / 128) +
                             ", \"readOnly\": false, \"system\": false, \"archived\": false}";
        EXPECT_NE(json.out.find(object), std::string::npos) << json.out;
    }
    // The output must be a single JSON array: it opens with '[' and ends with ']' and a newline.
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "]\n");
}

TEST_P(KorvalPeer, GetCopiesWhatCpmcpCopies) {
    // With no FILESPEC get copies both areas. User 0 lands in out/ itself and user 3 in out/3/,
    // with names upper-cased.
    ProgramRun get = korval(folder, {"get", imd, "-f", f.name, "out"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "");
    int count = 0;
    for (int user : {0, 3}) {
        const std::string into = folder + "/out/" + (user ? std::to_string(user) + "/" : "");
        for (const auto& [name, data] : peerCopies(user)) {
            EXPECT_EQ(readFileBytes(into + upperCase(name)), data) << user << ":" << name;
            count++;
        }
    }
    // The count proves that the two areas together gave every one of the six peerFiles, no more
    // and no fewer.
    EXPECT_EQ(count, int(peerFiles.size()));

    // One file to standard output.
    ProgramRun one = korval(folder, {"get", imd, "-f", f.name, "3:several.bin", "-"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, peerCopies(3)["several.bin"]);
}

TEST_P(KorvalPeer, RmErasesWhatCpmrmErases) {
    // cpmrm works on a copy so raw stays unchanged. Both sides erase every file of user 3 and
    // big.dat of user 0; korval is given "BIG.DAT" with no user, which selects area 0.
    const std::string peer = folder + "/peer.raw";
    writeFileBytes(peer, readFileBytes(raw));
    for (const char* name : {"3:*", "0:big.dat"}) ASSERT_EQ(runPeer(folder, "cpmrm", {"-f", f.name, peer, name}).status, 0);

    ProgramRun rm = korval(folder, {"rm", imd, "-f", f.name, "3:*", "BIG.DAT"});
    ASSERT_EQ(rm.status, 0) << rm.err;
    // A successful rm writes nothing to either stream.
    EXPECT_EQ(rm.out + rm.err, "");
    const std::string ours = folder + "/ours.raw";
    // korval's changed ImageDisk file is turned back into a raw image. Then cpmls -D can list both
    // directories side by side, and fsck.cpm -n can check ours without repairing it.
    writeFileBytes(ours, imdToRaw(f, imd));
    EXPECT_EQ(runPeer(folder, "cpmls", {"-f", f.name, "-D", ours}).out,
              runPeer(folder, "cpmls", {"-f", f.name, "-D", peer}).out);
    EXPECT_EQ(runPeer(folder, "fsck.cpm", {"-f", f.name, "-n", ours}).status, 0);
}

TEST_P(KorvalPeer, PutWritesWhatCpmcpReads) {
    const std::string in = folder + "/put";
    std::filesystem::create_directories(in);
    const std::map<std::string, std::string> files = {
        {"new.txt", "a line of text\n"}, {"record.dat", patternBytes(128, 21)}, {"large.bin", patternBytes(33000, 22)}};
    std::vector<std::string> args = {"put", imd, "-f", f.name};
    for (const auto& [name, data] : files) {
        writeFileBytes(in + "/" + name, data);
        args.push_back(in + "/" + name);
    }
    args.push_back("7:");
    ProgramRun put = korval(folder, args);
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.out + put.err, "");

    const std::string ours = folder + "/ours.raw";
    writeFileBytes(ours, imdToRaw(f, imd));
    EXPECT_EQ(runPeer(folder, "fsck.cpm", {"-f", f.name, "-n", ours}).status, 0);
    std::string peerError;
    // cpmcp reads user 7 back; copies maps each name to its bytes, and peerError explains a short
    // result.
    const auto copies = cpmcpCopies(folder, f.name, ours, 7, &peerError);
    ASSERT_EQ(copies.size(), files.size()) << peerError;
    for (const auto& [name, data] : files) {
        const std::string copy = copies.at(name);
        // The peer pads to whole records, e.g. 33000 bytes come back as (33000 + 127) / 128 * 128
        // = 33024, so only the first data.size() bytes are compared with the source.
        ASSERT_EQ(copy.size(), (data.size() + 127) / 128 * 128) << name;
        EXPECT_EQ(copy.substr(0, data.size()), data) << name;
    }
    // The peer's files are all still there.
    EXPECT_EQ(cpmlsFiles(folder, f, ours).size(), peerFiles.size() + files.size());
}

// The new image is of the kind its name gives: ImageDisk, a raw dump of
// the whole diskette, a DSK (read by dsktrans, where libdsk can take the
// layout).
TEST_P(KorvalPeer, InitMakesADiskettePeersRead) {
    // The one host file that each new image receives.
    writeFileBytes(folder + "/one.txt", "one\n");
    for (const char* name : {"fresh.imd", "fresh.img", "fresh.dsk"}) {
        SCOPED_TRACE(name);
        const std::string fresh = folder + "/" + name;
        // A DSK is tried only for formats whose viaDsktrans flag is set; the others skip just this
        // kind.
        if (std::string(name) == "fresh.dsk" && !f.viaDsktrans) continue;
        ProgramRun init = korval(folder, {"init", fresh, "-f", f.name});
        ASSERT_EQ(init.status, 0) << init.err;
        ProgramRun put = korval(folder, {"put", fresh, "-f", f.name, folder + "/one.txt"});
        ASSERT_EQ(put.status, 0) << put.err;
        const std::string ours = folder + "/fresh.raw";
        // logicalImageOf turns each kind back into a raw image in cpmtools' order for the checks
        // below. error is the fixture's string, shared by these calls, so it must be empty after
        // each.
        writeFileBytes(ours, logicalImageOf(folder, f, fresh, &error));
        ASSERT_EQ(error, "");
        EXPECT_EQ(runPeer(folder, "fsck.cpm", {"-f", f.name, "-n", ours}).status, 0);
        EXPECT_EQ(cpmlsFiles(folder, f, ours), std::vector<std::string>{"0:ONE.TXT"});
    }

    // An existing image is formatted anew only with --force, and --yes
    // where no one is asked; it stays of its kind.
    const std::string fresh = folder + "/fresh.img";
    // fresh.img from the last pass of the loop already holds ONE.TXT. Its byte count is saved so
    // the re-formatted file can be compared with it.
    const std::string before = readFileBytes(fresh);
    ProgramRun again = korval(folder, {"init", fresh, "-f", f.name});
    // Without --force korval refuses with status 1 and names the option.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "korval: " + fresh + " exists; --force formats it anew\n");
    // With --force but no --yes korval still ends with status 1, and the image is left as it was:
    // ls still lists ONE.TXT.
    ProgramRun unasked = korval(folder, {"init", fresh, "-f", f.name, "--force"});
    EXPECT_EQ(unasked.status, 1);
    EXPECT_EQ(korval(folder, {"ls", fresh, "-f", f.name}).out, "0:ONE.TXT\n");
    // With both options the directory is emptied (ls prints nothing), and the file keeps the byte
    // count saved before.
    ProgramRun forced = korval(folder, {"init", fresh, "-f", f.name, "--force", "--yes"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(korval(folder, {"ls", fresh, "-f", f.name}).out, "");
    EXPECT_EQ(readFileBytes(fresh).size(), before.size());
}

// The peer's diskette as a raw dump of its physical tracks: the drive and
// the format come from the one definition of its size.
TEST_P(KorvalPeer, EveryCommandWorksOnARawDump) {
    // physicalOrder rearranges cpmtools' logical image into the order of the physical tracks, as a
    // sector dump of the diskette holds them.
    const std::string dump = folder + "/" + f.name + ".img";
    writeFileBytes(dump, physicalOrder(f, readFileBytes(raw)));

    // No -f here or in the get below: the format is chosen from the dump alone, and the listing
    // must still match cpmls on the raw image.
    ProgramRun ls = korval(folder, {"ls", dump});
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::vector<std::string> lines;
    std::istringstream text(ls.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, cpmlsFiles(folder, f, raw));

    ProgramRun get = korval(folder, {"get", dump, "out"});
    ASSERT_EQ(get.status, 0) << get.err;
    for (int user : {0, 3})
        for (const auto& [name, data] : peerCopies(user))
            EXPECT_TRUE(readFileBytes(folder + "/out/" + (user ? "3/" : "") + upperCase(name)) == data) << name;

    // rfind(x, 0) == 0 tests that the output starts with x. Without -f, id puts f first; with -f
    // it judges that one format and begins "NAME fits: ".
    ProgramRun id = korval(folder, {"id", dump});
    EXPECT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out.rfind(f.name + " ", 0), 0u) << id.out;
    ProgramRun judged = korval(folder, {"id", dump, "-f", f.name});
    EXPECT_EQ(judged.out.rfind(f.name + " fits: ", 0), 0u) << judged.out;

    // For a dump, info without -f gives its byte count and the formats of that size. Only f's name
    // is expected, so no other definition korval reads here has this size.
    const std::string size = std::to_string(readFileBytes(dump).size());
    ProgramRun info = korval(folder, {"info", dump});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, dump + ": raw sector dump image of " + size + " bytes, which records no sector IDs\n" +
                            "formats of its size (-f FORMAT lays it out, 'korval id' judges them): " + f.name + "\n");
    // Laid out by the format, the dump has the tracks of the ImageDisk
    // file of the same diskette, and goes in the same drive. (A low-rate
    // track shows the rate its image records: dsktrans writes 300 kbit/s.)
    ProgramRun laidOut = korval(folder, {"info", dump, "-f", f.name});
    EXPECT_EQ(laidOut.status, 0) << laidOut.err;
    // The first line of each output names its file and kind, so the comparison starts after it.
    // The IMD text from its second line must equal the laid-out dump's text from "\nread in" on,
    // once the recorded 300 kbit/s is rewritten to 250 kbit/s.
    const std::string tracks = std::regex_replace(korval(folder, {"info", imd}).out, std::regex("300 kbit/s"), "250 kbit/s");
    EXPECT_EQ(laidOut.out.substr(laidOut.out.find("\nread in")), tracks.substr(tracks.find('\n')));

    // Written in place: cpmtools reads the dump in its logical order.
    writeFileBytes(folder + "/new.txt", patternBytes(5000, 9));
    // The dump is changed in place by both commands: a 5000-byte file goes into user 7 and all of
    // user 3 is erased. It is then read back in logical order for fsck.cpm and cpmls.
    ProgramRun put = korval(folder, {"put", dump, folder + "/new.txt", "7:"});
    ASSERT_EQ(put.status, 0) << put.err;
    ProgramRun rm = korval(folder, {"rm", dump, "3:*"});
    ASSERT_EQ(rm.status, 0) << rm.err;
    const std::string ours = folder + "/ours.raw";
    writeFileBytes(ours, logicalImageOf(folder, f, dump, &error));
    ASSERT_EQ(error, "");
    EXPECT_EQ(runPeer(folder, "fsck.cpm", {"-f", f.name, "-n", ours}).status, 0);
    // What must remain: user 0's files from peerFiles plus 7:NEW.TXT, sorted because the list it
    // is compared with is sorted.
    std::vector<std::string> expected;
    for (const CpmFile& file : peerFiles)
        if (file.user == 0) expected.push_back("0:" + upperCase(file.name));
    expected.push_back("7:NEW.TXT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cpmlsFiles(folder, f, ours), expected);
    // cpmcp returns 5120 bytes, 40 whole records, so only the first 5000 are compared with the
    // source.
    EXPECT_EQ(cpmcpCopies(folder, f.name, ours, 7, &error)["new.txt"].substr(0, 5000), patternBytes(5000, 9));
}

// Runs every KorvalPeer test once for each entry of peerFormats, naming each instance after its
// format, such as Drives/KorvalPeer.LsListsWhatCpmlsLists/F360.
INSTANTIATE_TEST_SUITE_P(Drives, KorvalPeer, testing::ValuesIn(peerFormats),
                         [](const testing::TestParamInfo<PeerFormat>& info) { return info.param.name; });

// The sample diskette, with the shipped definitions that korval finds beside
// itself.
class KorvalSample : public testing::Test {
protected:
    // Each test gets its own folder named after the test, so outputs such as out/ from one test
    // never meet another's.
    std::string folder = scratchFolder("korval-sample-" +
                                        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // No --defs is given in these tests. "kp2" and "KP2" are both used, so format names match
    // without regard to case.
    std::string sample = std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD";
};

TEST_F(KorvalSample, ListsLongWithTheShippedDefinitions) {
    ProgramRun ls = korval(folder, {"ls", "-l", sample, "-f", "kp2"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    // Each line gives the user, the name, the size in bytes, the record count and a last column.
    // Each size here is 128 times its records.
    EXPECT_EQ(ls.out,
              " 0  HELLO.ASM          256      2 -\n"
              " 0  NOTES.TXT          128      1 -\n"
              " 0  README.TXT         256      2 -\n"
              " 1  LETTER.TXT         256      2 -\n"
              " 1  TODO.TXT           128      1 -\n");
}

TEST_F(KorvalSample, TheFormatIsFoundWhenOneFitsBest) {
    // A Kaypro 4 diskette: its second side tells it from every other layout.
    const std::string kaypro4 = folder + "/kp4.imd";
    // init and put need -f KP4. id without -f must then put KP4 first, its line starting with the
    // name padded to six columns and the description, and ls finds the format by itself.
    ASSERT_EQ(korval(folder, {"init", kaypro4, "-f", "KP4"}).status, 0);
    writeFileBytes(folder + "/NOTE.TXT", "a note\n");
    ASSERT_EQ(korval(folder, {"put", kaypro4, folder + "/NOTE.TXT", "-f", "KP4"}).status, 0);
    ProgramRun id = korval(folder, {"id", kaypro4});
    EXPECT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out.rfind("KP4   Kaypro 4", 0), 0u) << id.out;
    ProgramRun ls = korval(folder, {"ls", kaypro4});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "0:NOTE.TXT\n");
    // The reverse check: the sample judged against KP4 ends with status 1 and a reason after "does
    // not fit: ".
    ProgramRun judged = korval(folder, {"id", sample, "-f", "KP4"});
    EXPECT_EQ(judged.status, 1);
    EXPECT_EQ(judged.out.rfind("KP4 does not fit: ", 0), 0u) << judged.out;

    // An empty diskette of a layout two machines share: they are listed.
    const std::string empty = folder + "/empty.imd";
    // An empty KP2 diskette gives nothing to tell the machines apart, so ls ends with status 1 and
    // lists the candidates, KP2 first.
    ASSERT_EQ(korval(folder, {"init", empty, "-f", "KP2"}).status, 0);
    ProgramRun unclear = korval(folder, {"ls", empty});
    EXPECT_EQ(unclear.status, 1);
    EXPECT_NE(unclear.err.find("the diskette fits more than one format; name one with -f FORMAT:\nKP2 "),
              std::string::npos)
        << unclear.err;
}

// The sample as a raw dump: every definition of its size is judged on the
// layout it gives the dump, and the two that read it alike are listed.
TEST_F(KorvalSample, ARawDumpThatFitsTwoFormatsNeedsOne) {
    std::string dump;
    // Builds a raw dump from the sample's ImageDisk tracks. Within each track the sectors are
    // sorted by R and appended, and the tracks follow the file's order.
    for (ImdTrack& t : parseImd(readFileBytes(sample))) {
        std::sort(t.sectors.begin(), t.sectors.end(), [](const ImdSector& a, const ImdSector& b) { return a.R < b.R; });
        for (const ImdSector& s : t.sectors) dump += s.data;
    }
    const std::string image = folder + "/sample.img";
    writeFileBytes(image, dump);
    // KP2 and HOLM lay this dump out alike, so ls without -f refuses and lists both.
    ProgramRun unclear = korval(folder, {"ls", image});
    EXPECT_EQ(unclear.status, 1);
    EXPECT_NE(unclear.err.find("the diskette fits more than one format; name one with -f FORMAT:\nKP2 "),
              std::string::npos)
        << unclear.err;
    EXPECT_NE(unclear.err.find("\nHOLM "), std::string::npos) << unclear.err;
    // Naming the format settles it, and "1:*" keeps the listing to user 1.
    ProgramRun ls = korval(folder, {"ls", image, "-f", "KP2", "1:*"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "1:LETTER.TXT\n1:TODO.TXT\n");
    // info names every format of the dump's size, here both KP2 and HOLM.
    ProgramRun info = korval(folder, {"info", image});
    EXPECT_NE(info.out.find(" KP2 "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" HOLM"), std::string::npos) << info.out;

    // A dump no definition has the size of.
    const std::string odd = folder + "/odd.img";
    // No definition has a size of 3000 bytes: ls without -f says so, and with -f KP2 the message
    // gives the byte count a KP2 dump must have.
    writeFileBytes(odd, std::string(3000, '\xE5'));
    ProgramRun none = korval(folder, {"ls", odd});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(odd + ": a raw sector dump of 3000 bytes, and no format of "), std::string::npos)
        << none.err;
    ProgramRun named = korval(folder, {"ls", odd, "-f", "KP2"});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("a raw sector dump of format KP2 has 204800 bytes"), std::string::npos) << named.err;
}

TEST_F(KorvalSample, NothingMatchedAndBadInputEndWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case must end with status 1 and a message found by substring. The cases: a glob
    // matching nothing, even next to one that matches; an unknown format; an image that does not
    // exist; and a --defs path with no file.
    const Case cases[] = {
        {{"ls", sample, "-f", "kp2", "*.TXT", "*.XYZ"}, "korval: no file matches *.XYZ\n"},
        {{"ls", sample, "-f", "nope"}, "korval: format 'nope' is not defined in "},
        {{"ls", folder + "/missing.imd", "-f", "kp2"}, "missing.imd"},
        {{"ls", sample, "-f", "kp2", "--defs", folder + "/none.def"}, "none.def: no such definitions file\n"},
        {{"get", sample, "-f", "kp2", "*.XYZ", "out"}, "korval: no file matches *.XYZ\n"},
        {{"rm", sample, "-f", "kp2", "*.XYZ"}, "korval: no file matches *.XYZ\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = korval(folder, c.args);
        EXPECT_EQ(run.status, 1) << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Usage errors end with status 2 instead: the parser's one line with "korval: " before it and
    // a hint to --help after. --help itself ends with status 0 and prints on standard output.
    ProgramRun usage = korval(folder, {"ls"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "korval: too few arguments: korval ls IMAGE [FILESPEC...]\nTry 'korval --help'.\n");
    ProgramRun help = korval(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: korval COMMAND"), std::string::npos);
}

TEST_F(KorvalSample, GetAsksBeforeReplacingAndNeedsYesWithoutATerminal) {
    // The first get creates out/NOTES.TXT, which the test then overwrites with "mine".
    ASSERT_EQ(korval(folder, {"get", sample, "-f", "kp2", "NOTES.TXT", "out"}).status, 0);
    writeFileBytes(folder + "/out/NOTES.TXT", "mine");
    // Without --yes, the second get refuses with status 1, names the option, and leaves "mine" as
    // it was.
    ProgramRun again = korval(folder, {"get", sample, "-f", "kp2", "NOTES.TXT", "out"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "korval: out/NOTES.TXT exists; not replaced (--yes replaces it)\n");
    EXPECT_EQ(readFileBytes(folder + "/out/NOTES.TXT"), "mine");
    // --yes replaces the file, which is 128 bytes, one record, as the long listing gives
    // NOTES.TXT.
    ProgramRun yes = korval(folder, {"get", "--yes", sample, "-f", "kp2", "NOTES.TXT", "out"});
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(readFileBytes(folder + "/out/NOTES.TXT").size(), 128u);
}

TEST_F(KorvalSample, ReadOnlyCommandsLeaveTheImageAsItWas) {
    const std::string copy = folder + "/copy.imd";
    writeFileBytes(copy, readFileBytes(sample));
    // ls and get on a copy must leave its bytes exactly equal to the sample's.
    ASSERT_EQ(korval(folder, {"ls", copy, "-f", "kp2"}).status, 0);
    ASSERT_EQ(korval(folder, {"get", copy, "-f", "kp2", "out"}).status, 0);
    EXPECT_EQ(readFileBytes(copy), readFileBytes(sample));
}

// A diskette whose one file has a sector that fails its data CRC.
TEST(KorvalErrors, ADiskErrorNamesTheSectorAndNeverWaits) {
    const std::string folder = scratchFolder("korval-errors");
    const PeerFormat f = peerFormats[1];
    std::string error;
    // A raw F360 image (peerFormats[1]) holds a single 70000-byte file. The matching KVFORMS.DEF
    // goes into the folder, and the image is converted to ImageDisk.
    const std::string raw = makeRawImage(folder, f, {{0, "big.dat", patternBytes(70000, 13)}}, &error);
    ASSERT_FALSE(raw.empty()) << error;
    writeFileBytes(folder + "/KVFORMS.DEF", kvformsText(f));
    std::vector<ImdTrack> tracks = parseImd(readFileBytes(rawToImd(folder, f, raw, &error)));
    // Gives the first stored sector of cylinder 3 side 0 the ImageDisk record type 5, which the
    // expected message reports as a Data error.
    for (ImdTrack& t : tracks)
        if (t.cylinder == 3 && t.head == 0) t.sectors[0].type = 5;
    const std::string bad = folder + "/bad.imd";
    writeFileBytes(bad, imdBytes(tracks));

    // Keys on standard input would answer a dialogue; none is held.
    ProgramRun stop = korval(folder, {"get", bad, "-f", f.name, "out"}, "I\nI\nI\n");
    // Without --ignore-errors the first bad sector ends the run: status 1 and one line naming the
    // user and file, the cylinder, the side and the sector.
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, "korval: " + bad + ": reading 0:BIG.DAT, cylinder 3 side 0 sector 1: Data error\n");

    // With --ignore-errors the copy goes on, yet the run still ends with status 1 and a list of
    // the unread sectors. The file is written in full, padded to whole records: 70000 bytes round
    // up to 547 x 128 = 70016.
    ProgramRun on = korval(folder, {"get", "--ignore-errors", bad, "-f", f.name, "out2"});
    EXPECT_EQ(on.status, 1);
    EXPECT_NE(on.err.find("sector(s) could not be read:\n  0:BIG.DAT: cylinder 3 side 0 sector 1\n"),
              std::string::npos)
        << on.err;
    const std::string copied = readFileBytes(folder + "/out2/BIG.DAT");
    const std::string expected = patternBytes(70000, 13);
    ASSERT_EQ(copied.size(), 70016u);
    // Only two parts are compared with the source: the first 1024 bytes and bytes 69000 to 69999.
    EXPECT_EQ(copied.substr(0, 1024), expected.substr(0, 1024));
    EXPECT_EQ(copied.substr(69000, 1000), expected.substr(69000, 1000));
}

// cmake --install into a fresh prefix; the installed korval finds its
// definitions there, whatever the current folder holds.
TEST(KorvalInstall, RunsFromAnyPrefix) {
    const std::string prefix = scratchFolder("korval-prefix");
    ProgramOptions options;
    // Installs the build tree with the cmake at /usr/bin/cmake; both streams are shown if it
    // fails.
    ProgramRun install =
        runProgram("/usr/bin/cmake", {"--install", KV_BINARY_DIR, "--prefix", prefix}, options);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    // The prefix must receive the binary, the definitions, three .EXE files, a man page and a bash
    // completion script.
    for (const char* file : {"bin/korval", "share/korval/KVFORMS.DEF", "share/korval/KVGET.EXE",
                             "share/korval/KVLIST.EXE", "share/korval/KVSETUP.EXE", "share/man/man1/korval.1",
                             "share/bash-completion/completions/korval"})
        EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;

    const std::string elsewhere = scratchFolder("korval-elsewhere");
    // Runs from an unrelated folder with KORVAL_DEFS unset, so the definitions come from neither
    // the working folder nor the environment.
    options.workingFolder = elsewhere;
    options.unset = {"KORVAL_DEFS"};
    ProgramRun ls = runProgram(prefix + "/bin/korval",
                               {"ls", std::string(KV_SOURCE_DIR) + "/data/SAMPLE.IMD", "-f", "KP2", "1:*"}, options);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "1:LETTER.TXT\n1:TODO.TXT\n");
    // The formats command lists the definitions it found, KP2 among them.
    ProgramRun formats = runProgram(prefix + "/bin/korval", {"formats"}, options);
    EXPECT_NE(formats.out.find("KP2 "), std::string::npos);
}

}  // namespace
