// Choosing a format: type text, KVFORM, the prompt, plain and indexed files,
// and finding KVFORMS.DEF along PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "definitions_files.h"
#include "formats/formats.h"
#include "formats_child.h"

namespace {

namespace fs = std::filesystem;

// Each prompt starts on a fresh line and goes to standard error, so several prompts concatenate in
// the expected err text.
const std::string prompt = "\nEnter 1-4 character disk format type, ? for list - ";

std::string notDefined(const std::string& name) {
    // The bell comes first, and the name is shown upper-cased as the lookup saw it; for example,
    // "xyz" is reported as XYZ.
    return "\a\nDisk type " + name + " is not defined...";
}

// KAYPRO is stored as KAYP, yet the cases below still find it from "kaypro", which is longer than
// the stored name.
const std::string threeFormats = kvtest::definitionText("KP2", "Kaypro II SSDD") +
                                 kvtest::definitionText("KAYPRO", "Kaypro (long name)") +
                                 kvtest::definitionText("OSDD", "Osborne 1 DD");

struct SelectCase {
    const char* what;
    FormatRequest request;
    const char* typeText;
    std::map<std::string, std::string> env;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Runs one selection in a folder holding KVFORMS.DEF with the given bytes.
kvtest::ChildRun selectIn(const std::string& folderName, const std::string& file,
                          FormatRequest request, const char* typeText,
                          std::map<std::string, std::string> env, const std::string& input) {
    std::string folder = kvtest::freshFolder(folderName);
    kvtest::writeWholeFile(fs::path(folder) / "KVFORMS.DEF", file);
    kvtest::ChildSetup setup;
    setup.folder = folder;
    setup.env = std::move(env);
    // KVFORM is removed from the inherited environment, so only cases that set it in env see one.
    setup.unset = {"KVFORM"};
    // A PATH that leads nowhere limits the search to the working folder. Because emplace leaves an
    // existing key alone, a case could still supply its own PATH.
    setup.env.emplace("PATH", "/nonexistent-kv-folder");
    setup.input = input;
    return kvtest::runInChild(setup, [&] { selectFormat(request, typeText); });
}

// A type text starts with a slash, and a slash alone counts as no text, so the run falls through
// to the prompt. An undefined KVFORM prints its message and then prompts. An ask request ignores
// KVFORM. Leading blanks are kept, so " kp2" fails. End of input at the prompt exits with status
// 1.
TEST(FormatSelection, RequestsAndAnswers) {
    const std::vector<SelectCase> cases = {
        {"type text in lower case", FormatRequest::typeText, "/kp2", {}, "",
         "Kaypro II SSDD format\n\n", "", 0},
        {"type text longer than a name", FormatRequest::typeText, "/kaypro", {}, "",
         "Kaypro (long name) format\n\n", "", 0},
        {"type text overrides KVFORM", FormatRequest::typeText, "/OSDD", {{"KVFORM", "KP2"}}, "",
         "Osborne 1 DD format\n\n", "", 0},
        {"KVFORM in lower case", FormatRequest::byDefault, nullptr, {{"KVFORM", "osdd"}}, "",
         "Osborne 1 DD format\n\n", "", 0},
        {"KVFORM undefined, then an answer", FormatRequest::byDefault, nullptr,
         {{"KVFORM", "xyz"}}, "kp2\n", "Kaypro II SSDD format\n\n", notDefined("XYZ") + prompt, 0},
        {"no KVFORM: asked at once", FormatRequest::byDefault, nullptr, {}, "osdd\n",
         "Osborne 1 DD format\n\n", prompt, 0},
        {"ask request", FormatRequest::ask, nullptr, {{"KVFORM", "KP2"}}, "Kp2\n",
         "Kaypro II SSDD format\n\n", prompt, 0},
        {"empty answers ask again", FormatRequest::ask, nullptr, {}, "\n\r\nkp2\r\n",
         "Kaypro II SSDD format\n\n", prompt + prompt + prompt, 0},
        {"an undefined answer", FormatRequest::ask, nullptr, {}, "zz\nkaypro\n",
         "Kaypro (long name) format\n\n", prompt + notDefined("ZZ") + prompt, 0},
        {"a slash alone", FormatRequest::typeText, "/", {}, "kp2\n", "Kaypro II SSDD format\n\n",
         prompt, 0},
        {"blanks are not removed", FormatRequest::ask, nullptr, {}, " kp2\n", "",
         prompt + notDefined(" KP2") + prompt +
             "\nNo disk format type given before the end of input\n",
         1},
        {"end of input at the prompt", FormatRequest::typeText, "/nope", {}, "", "",
         notDefined("NOPE") + prompt + "\nNo disk format type given before the end of input\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ChildRun run =
            selectIn("requests", threeFormats, c.request, c.typeText, c.env, c.input);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
}

// The later TWIN heads the newest-first list, and the lookup stops at the first match.
TEST(FormatSelection, LaterOfTwoSameNamedDefinitions) {
    std::string file = kvtest::definitionText("TWIN", "first twin") + threeFormats +
                       kvtest::definitionText("TWIN", "second twin");
    kvtest::ChildRun run = selectIn("twins", file, FormatRequest::typeText, "/twin", {}, "");
    EXPECT_EQ(run.out, "second twin format\n\n");
    EXPECT_EQ(run.status, 0);
}

TEST(FormatSelection, ParseErrorEndsTheSelection) {
    std::string file = threeFormats + "SIDES 3\r\n";
    kvtest::ChildRun run = selectIn("broken", file, FormatRequest::typeText, "/kp2", {}, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\n**ERROR** Line 16: Number out of range\n");
    EXPECT_EQ(run.status, 1);
}

struct ShortFileCase {
    const char* what;
    std::string bytes;
};

TEST(FormatSelection, FileShorterThanHeaderDefinesNothing) {
    // Each byte string is three bytes or fewer. Each is taken as defining nothing, so the run ends
    // with the undefined message and end of input at the prompt.
    const std::vector<ShortFileCase> cases = {{"empty", ""}, {"two bytes", "\r\n"},
                                              {"magic alone", "\xC9\x9E"}, {"three bytes", "END"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ChildRun run = selectIn("short", c.bytes, FormatRequest::typeText, "/kp2", {}, "");
        EXPECT_EQ(run.err, notDefined("KP2") + prompt +
                               "\nNo disk format type given before the end of input\n");
        EXPECT_EQ(run.status, 1);
    }
}

// Each entry holds a name, a list description and the text line its definition starts at. ZZ
// points at OSDD's text, and KAYPRO has no entry.
TEST(FormatSelection, IndexedFile) {
    const std::string text = threeFormats + kvtest::definitionText("WIDE", "Four letters");
    const std::vector<kvtest::IndexEntry> entries = {
        {"KP2", "index text for KP2", "BEGIN KP2"},
        {"WIDE", "index text for WIDE", "BEGIN WIDE"},
        {"ZZ", "points at OSDD", "BEGIN OSDD"},
    };
    const std::string file = kvtest::indexedFile(entries, text);
    struct IndexCase {
        const char* what;
        const char* typeText;
        std::string input;
        std::string out;
        std::string err;
    };
    // After the report the child says which definitions the list holds.
    const std::vector<IndexCase> cases = {
        {"two letters padded with NULs", "/kp2", "", "Kaypro II SSDD format\n\n[KP2]", ""},
        {"four letters without a terminator", "/wide", "", "Four letters format\n\n[WIDE]", ""},
        {"the definition parsed is taken as it is", "/zz", "", "Osborne 1 DD format\n\n[OSDD]", ""},
        {"names only in the text are not found", "/kayp", "kp2\n",
         "Kaypro II SSDD format\n\n[KP2]", notDefined("KAYP") + prompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = kvtest::freshFolder("indexed");
        kvtest::writeWholeFile(fs::path(folder) / "KVFORMS.DEF", file);
        kvtest::ChildSetup setup;
        setup.folder = folder;
        setup.unset = {"KVFORM"};
        setup.input = c.input;
        kvtest::ChildRun run = kvtest::runInChild(setup, [&] {
            selectFormat(FormatRequest::typeText, c.typeText);
            outPrintf("[");
            // The names printed after the report show the list holds only the one definition the
            // chosen index record led to, under the name from its BEGIN line.
            for (DiskFormat* f = formatList; f; f = f->next) outPrintf("%s", f->name);
            outPrintf("]");
        });
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 0);
    }
}

TEST(FormatSelection, IndexedFileFaults) {
    const std::string text = threeFormats;
    const std::vector<kvtest::IndexEntry> entries = {
        {"KP2", "", "BEGIN KP2"}, {"OSDD", "", "BEGIN OSDD"}, {"END", "", "no such line"}};
    struct FaultCase {
        const char* what;
        std::string file;
        const char* typeText;
        std::string err;
        int status;
        std::string out;
    };
    const std::vector<FaultCase> cases = {
        {"fewer records than counted", kvtest::indexedFile(entries, text, 2), "/kp2",
         "Random index read failed on KVFORMS.DEF\n", 1, ""},
        {"N = 0 is read as plain text from byte 4",
         kvtest::indexedFile({}, text), "/osdd", "", 0, "Osborne 1 DD format\n\n"},
        {"a record pointing at the end of the file", kvtest::indexedFile(entries, text), "/end",
         notDefined("END") + prompt + "\nNo disk format type given before the end of input\n", 1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ChildRun run = selectIn("index-faults", c.file, FormatRequest::typeText,
                                        c.typeText, {}, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(FormatSelection, ReleaseThenSelectAgain) {
    std::string folder = kvtest::freshFolder("release");
    kvtest::writeWholeFile(fs::path(folder) / "KVFORMS.DEF", threeFormats);
    kvtest::ChildSetup setup;
    setup.folder = folder;
    kvtest::ChildRun run = kvtest::runInChild(setup, [&] {
        selectFormat(FormatRequest::typeText, "/kp2");
        selectFormat(FormatRequest::release);
        outPrintf("[%d %d]", formatList == nullptr, definitionsLine);
        selectFormat(FormatRequest::typeText, "/osdd");
        outPrintf("[%d]", definitionsLine);
    });
    EXPECT_EQ(run.out, "Kaypro II SSDD format\n\n[1 0]Osborne 1 DD format\n\n[15]");
    EXPECT_EQ(run.status, 0);
}

struct CandidateCase {
    const char* element;
    const char* candidate;
};

TEST(FormatSelection, PathCandidates) {
    const std::vector<CandidateCase> cases = {
        {"C:\\DEFS", "C:\\DEFS\\KVFORMS.DEF"},
        {"C:\\DEFS\\", "C:\\DEFS\\KVFORMS.DEF"},
        {"D:", "D:KVFORMS.DEF"},
        {"C:\\", "C:\\KVFORMS.DEF"},
        {"\\UTIL", "\\UTIL\\KVFORMS.DEF"},
    };
    // A backslash is added between the element and the file name unless the element already ends
    // in a backslash or is a bare drive with a colon.
    for (const auto& c : cases) EXPECT_EQ(definitionsPathCandidate(c.element), c.candidate);
}

TEST(FormatSelection, SearchOrder) {
    std::string root = kvtest::freshFolder("search");
    for (const char* sub : {"work", "first", "second", "drive"}) fs::create_directories(fs::path(root) / sub);
    kvtest::writeWholeFile(fs::path(root) / "first" / "KVFORMS.DEF",
                           kvtest::definitionText("ONE", "from the first PATH folder"));
    kvtest::writeWholeFile(fs::path(root) / "second" / "KVFORMS.DEF",
                           kvtest::definitionText("ONE", "from the second PATH folder"));
    kvtest::writeWholeFile(fs::path(root) / "drive" / "KVFORMS.DEF",
                           kvtest::definitionText("ONE", "from the root of drive D"));

    struct SearchCase {
        const char* what;
        std::string path;
        bool inWorkingFolder;
        std::string out;
        std::string err;
    };
    // These PATH values are host folders joined with ':'. KVPC_DOS_D points drive D at the drive
    // folder, and the same folder is also used directly as a PATH element.
    const std::string first = root + "/first", second = root + "/second", drive = root + "/drive";
    const std::vector<SearchCase> cases = {
        {"the current directory first", first, true, "in the working folder format\n\n", ""},
        {"PATH in order", "/nonexistent-kv:" + first + ":" + second, false,
         "from the first PATH folder format\n\n", ""},
        {"a missing element is passed over", "/nonexistent-kv:" + second, false,
         "from the second PATH folder format\n\n", ""},
        {"an element with a trailing separator", second + "/", false,
         "from the second PATH folder format\n\n", ""},
        {"an empty element is passed over", "::" + second + ":", false,
         "from the second PATH folder format\n\n", ""},
        {"the root of a drive", drive, false, "from the root of drive D format\n\n", ""},
        {"nowhere", "/nonexistent-kv", false, "", "Could not find KVFORMS.DEF file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path work = fs::path(root) / "work";
        // Clears the working-folder file left by an earlier case, so only the first case finds one
        // there before PATH is searched.
        fs::remove(work / "KVFORMS.DEF");
        if (c.inWorkingFolder)
            kvtest::writeWholeFile(work / "KVFORMS.DEF",
                                   kvtest::definitionText("ONE", "in the working folder"));
        kvtest::ChildSetup setup;
        setup.folder = work.string();
        setup.env = {{"PATH", c.path}, {"KVPC_DOS_D", drive}};
        kvtest::ChildRun run =
            kvtest::runInChild(setup, [] { selectFormat(FormatRequest::typeText, "/one"); });
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // Success exits 0. Finding no KVFORMS.DEF exits 1 with the message on standard error.
        EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
    }
}

TEST(FormatSelection, NoPathAtAll) {
    kvtest::ChildSetup setup;
    setup.folder = kvtest::freshFolder("nopath");
    // With PATH unset, only the empty working folder is searched, so the outcome matches the
    // "nowhere" case.
    setup.unset = {"PATH"};
    kvtest::ChildRun run =
        kvtest::runInChild(setup, [] { selectFormat(FormatRequest::typeText, "/one"); });
    EXPECT_EQ(run.err, "Could not find KVFORMS.DEF file\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
