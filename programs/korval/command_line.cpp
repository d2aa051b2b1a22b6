// The command line of korval: commands, options, file specifications, and
// the drive that an image's tracks ask for.
#include <cstring>

#include "korval.h"
#include "pc.h"

namespace korval {

namespace {

// Each option is one bit, so a command's allowed options form a mask that parseCommandLine tests
// with a single AND, and setOption can switch on the bit alone.
enum : unsigned {
    takesFormat = 1, takesDefs = 2, takesLong = 4, takesJson = 8, takesYes = 16, takesForce = 32,
    takesIgnore = 64,
};

// Stands as maxOperands for commands that take any number of operands; 1 << 30 is far above any
// argument count the loop can collect.
constexpr int unlimited = 1 << 30;

// One row per command. parseCommandLine uses options and the operand bounds to validate; helpText
// uses synopsis, summary and details. The operand counts include IMAGE, so get's minimum of 2 is
// IMAGE plus DEST.
struct CommandInfo {
    const char* name;
    const char* synopsis;
    const char* summary;
    unsigned options;
    int minOperands, maxOperands;
    const char* details;
};

// The order here is the order of the general help listing.
constexpr CommandInfo commands[] = {
    {"ls", "ls IMAGE [FILESPEC...]", "list files", takesFormat | takesDefs | takesLong | takesJson | takesIgnore, 1,
     unlimited,
     "Lists the files that match (every file of every user area without a FILESPEC),\n"
     "one \"user:NAME.EXT\" a line, sorted by user area and name.\n"
     "  -l, --long      user, name, size in bytes, records, attributes (R/O SYS ARC)\n"
     "  --json          one object a file: user, name, size, records, readOnly, system,\n"
     "                  archived\n"},
    {"get", "get IMAGE [FILESPEC...] DEST", "copy files out", takesFormat | takesDefs | takesYes | takesIgnore, 2,
     unlimited,
     "Copies the files that match (every file without a FILESPEC) into the folder\n"
     "DEST under their CP/M names: user area 0 into DEST, user area N into DEST/N/.\n"
     "DEST - writes the files' bytes one after another to standard output. An\n"
     "existing file is replaced only after a yes (--yes when no one is asked).\n"},
    {"rm", "rm IMAGE FILESPEC...", "erase files", takesFormat | takesDefs, 2, unlimited,
     "Erases the files that match. No question is asked.\n"},
    {"put", "put IMAGE FILE... [N:]", "copy host files onto the diskette", takesFormat | takesDefs | takesYes, 2,
     unlimited,
     "Copies host files onto the diskette into user area N (0 without N:), under\n"
     "their names made fit for CP/M. A file of that name is replaced only after a\n"
     "yes (--yes when no one is asked).\n"},
    {"init", "init IMAGE -f FORMAT", "create a new, empty diskette image", takesFormat | takesDefs | takesForce | takesYes,
     1, 1,
     "Formats a new image in FORMAT with an empty directory, of the kind its name\n"
     "gives: .img, .ima and .raw a raw sector dump, .dsk a CPCEMU DSK, .edsk an\n"
     "Extended DSK, any other name ImageDisk. An existing image is formatted anew\n"
     "only with --force.\n"},
    {"id", "id IMAGE", "tell which formats fit the diskette", takesFormat | takesDefs, 1, 1,
     "Ranks the definitions of KVFORMS.DEF that fit the diskette, best first (for a\n"
     "raw sector dump, those of its size, each judged on the layout it gives the\n"
     "dump). With -f, judges that one format. Status 1 when none fits.\n"},
    {"formats", "formats", "list the known formats", takesDefs, 0, 0,
     "Lists the formats of KVFORMS.DEF: name and description, in file order.\n"},
    {"info", "info IMAGE", "show an image's kind, tracks and sector IDs", takesFormat | takesDefs, 1, 1,
     "Shows the image's kind, its tracks (runs of equal tracks together) with\n"
     "their recording, data rate and sector IDs, and the drive that reads it. A\n"
     "raw sector dump records no sector IDs: without -f the formats of its size\n"
     "are listed, with -f its tracks as that format lays them out.\n"},
};

// Linear search by exact, case-sensitive name. nullptr tells parseCommandLine to report an unknown
// command and tells helpText to give the general text.
const CommandInfo* findCommand(const std::string& name) {
    for (const CommandInfo& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

struct OptionInfo {
    const char* longName;
    char shortName;
    unsigned bit;
    bool takesValue;
};

// A shortName of 0 means the option has only its long form; no short letter can match 0, since
// arg[1] is never the terminator.
constexpr OptionInfo optionTable[] = {
    {"format", 'f', takesFormat, true}, {"defs", 0, takesDefs, true},      {"long", 'l', takesLong, false},
    {"json", 0, takesJson, false},      {"yes", 'y', takesYes, false},     {"force", 0, takesForce, false},
    {"ignore-errors", 0, takesIgnore, false},
};

// Only a single option bit selects a case; flags ignore value. A combined mask would fall to
// default and change nothing.
void setOption(Options* o, unsigned bit, const std::string& value) {
    switch (bit) {
    case takesFormat: o->format = value; break;
    case takesDefs: o->defs = value; break;
    case takesLong: o->longListing = true; break;
    case takesJson: o->json = true; break;
    case takesYes: o->yes = true; break;
    case takesForce: o->force = true; break;
    case takesIgnore: o->ignoreErrors = true; break;
    default: break;
    }
}

// ASCII-only upper-casing: bytes outside 'a'..'z', CP/M or not, pass unchanged.
std::string upperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// An empty string is not a number, so an empty area never reaches std::stoi.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Options are reset first, so a failed parse leaves no values from an earlier call. Help before
// the command returns true with command still empty.
bool parseCommandLine(int argc, char** argv, Options* options, std::string* error) {
    *options = Options{};
    int i = 1;
    // Before the command only help is known.
    if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
        options->help = true;
        return true;
    }
    if (i >= argc) {
        *error = "no command given";
        return false;
    }
    options->command = argv[i++];
    const CommandInfo* command = findCommand(options->command);
    if (!command) {
        *error = "unknown command '" + options->command + "'";
        return false;
    }
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and any word not starting with '-' is an operand. For example, in "get IMG -"
        // the "-" becomes DEST, meaning standard output.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            continue;
        }
        const OptionInfo* option = nullptr;
        std::string value;
        bool valueGiven = false;
        // Long form: "--format=IBM" gives name "format" and value "IBM". "--format=" gives an
        // empty value, which the check below rejects.
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            for (const OptionInfo& o : optionTable)
                if (name == o.longName) option = &o;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                valueGiven = true;
            }
        } else {
            // Short form with attached text: "-fIBM" gives value "IBM". "-lx" finds -l, but -l
            // takes no value, so the option is dropped and the word is reported as unknown.
            for (const OptionInfo& o : optionTable)
                if (o.shortName == arg[1]) option = &o;
            if (option && arg.size() > 2) {
                if (!option->takesValue) option = nullptr;  // no bundles of flags
                value = arg.substr(2);
                valueGiven = true;
            }
        }
        if (!option) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        // The option exists but this command's mask lacks its bit, e.g. --long on get.
        if (!(command->options & option->bit)) {
            *error = "'" + options->command + "' takes no option '" + arg + "'";
            return false;
        }
        // A detached value is the next word, whatever it looks like: "-f --json" takes "--json" as
        // the format.
        if (option->takesValue && !valueGiven) {
            if (i + 1 >= argc) {
                *error = "option '" + arg + "' needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!option->takesValue && valueGiven) {
            *error = "option '" + arg + "' takes no value";
            return false;
        }
        if (option->takesValue && value.empty()) {
            *error = "option '" + arg + "' needs a value";
            return false;
        }
        setOption(options, option->bit, value);
    }
    // With help asked for, the operand counts are not checked, so "korval get --help" succeeds
    // without operands.
    if (options->help) return true;
    const int count = int(options->operands.size());
    if (count < command->minOperands) {
        *error = "too few arguments: korval " + std::string(command->synopsis);
        return false;
    }
    if (count > command->maxOperands) {
        *error = "too many arguments: korval " + std::string(command->synopsis);
        return false;
    }
    // init's operand bounds allow exactly one, but it also needs a format. This is checked last,
    // so a count error is reported first.
    if (options->command == "init" && options->format.empty()) {
        *error = "init needs the format: korval init IMAGE -f FORMAT";
        return false;
    }
    return true;
}

// A known name gives that command's page; the common options follow only when it takes -f or
// --defs. Any other name, the empty one included, gives the general text.
std::string helpText(const std::string& name) {
    const char* common =
        "Options of the commands that read KVFORMS.DEF and an image:\n"
        "  -f, --format NAME   the diskette's format (else the one that fits best)\n"
        "  --defs FILE         the definitions file (else $KORVAL_DEFS, ./KVFORMS.DEF,\n"
        "                      then the installed one)\n"
        "  --ignore-errors     (ls, get) go on past unreadable sectors, list them, status 1\n"
        "  --yes               answer yes to questions (needed when standard input is\n"
        "                      not a terminal)\n";
    if (const CommandInfo* c = findCommand(name)) {
        std::string text = "Usage: korval " + std::string(c->synopsis) + "\n" + c->summary + ".\n\n" + c->details;
        if (c->options & (takesFormat | takesDefs)) text += std::string("\n") + common;
        return text;
    }
    std::string text =
        "Usage: korval COMMAND [OPTIONS] ARGUMENTS\n"
        "Reads and changes CP/M diskette images with the KORVAL suite's logic.\n\nCommands:\n";
    for (const CommandInfo& c : commands) {
        std::string line = "  " + std::string(c.synopsis);
        // Pads to column 34 so the summaries line up. "  ls IMAGE [FILESPEC...]" is 24 characters
        // and gets 10 spaces; a longer synopsis would get one.
        line.resize(line.size() < 34 ? 34 : line.size() + 1, ' ');
        text += line + c.summary + "\n";
    }
    text += std::string("\n") +
            "FILESPEC: N:GLOB (user area N), *:GLOB (every user area), GLOB (user area 0),\n"
            "or D99:NAME.EXT as the DOS suite writes it; '*' and '?' match over the whole\n"
            "NAME.EXT, without regard to case.\n\n" +
            common +
            "\nStatus: 0 done, 1 an error or nothing matched, 2 bad usage.\n"
            "'korval COMMAND --help' tells more about a command.\n";
    return text;
}

// Without a colon, the whole text is the glob in user area 0. "3:*.COM" gives user 3, "*:X" or
// "?:X" gives -1 (every area), and ":X" gives area 0.
bool parseSelector(const std::string& text, FileSelector* selector, std::string* error) {
    selector->user = 0;
    std::string glob = text;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        std::string area = text.substr(0, colon);
        glob = text.substr(colon + 1);
        // The suite's own form puts a drive letter before the user area.
        if (!area.empty() && ((area[0] >= 'A' && area[0] <= 'Z') || (area[0] >= 'a' && area[0] <= 'z')))
            area = area.substr(1);
        if (area == "*" || area == "?") {
            selector->user = -1;
        } else if (area.empty()) {
            selector->user = 0;
        } else if (allDigits(area) && area.size() <= 2 && std::stoi(area) <= 31) {
            selector->user = std::stoi(area);
        } else {
            *error = "'" + text + "': the user area must be 0 to 31 or *";
            return false;
        }
        // A bare area such as "2:" selects every file of that area.
        if (glob.empty()) glob = '*';
    }
    if (glob.empty()) {
        *error = "an empty file name";
        return false;
    }
    // The glob is upper-cased here and globMatches upper-cases the name, which makes matching
    // ignore case.
    selector->glob = upperCase(glob);
    return true;
}

// Matches '?' against one character and '*' against any run, backtracking to the last '*' seen.
// This runs in linear passes without recursion.
bool globMatches(const std::string& glob, const std::string& name) {
    // "*.*" and "NAME.*" are meant to take a name without a type too.
    const std::string subject = glob.find('.') != std::string::npos && name.find('.') == std::string::npos
                                    ? upperCase(name) + "."
                                    : upperCase(name);
    // starG is the last '*' in the glob; starS is where the subject stood when it was tried. On a
    // mismatch, that star absorbs one more subject character and matching resumes after it.
    size_t g = 0, s = 0, starG = std::string::npos, starS = 0;
    while (s < subject.size()) {
        if (g < glob.size() && (glob[g] == '?' || glob[g] == subject[s])) {
            ++g;
            ++s;
        } else if (g < glob.size() && glob[g] == '*') {
            starG = g++;
            starS = s;
        } else if (starG != std::string::npos) {
            g = starG + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

// '/' would split the host path, so it becomes '#'. A name made only of dots, such as "." or "..",
// turns entirely into '#' so it cannot name the current or parent folder.
std::string hostFileName(const std::string& cpmName) {
    std::string name = cpmName;
    for (char& c : name)
        if (c == '/') c = '#';
    if (name.find_first_not_of('.') == std::string::npos)
        for (char& c : name) c = '#';
    return name;
}

// High rate with at most 77 cylinders is 8-inch. Otherwise, a largest track of 18×512 = 9216 bytes
// exceeds 8192 and means 1.44M, while 15×512 = 7680 means 1.2M. At low rate, up to 42 cylinders
// means 360K, and more means 720K.
uint8_t driveTypeFor(const ImageShape& shape) {
    if (shape.highRate) {
        if (shape.cylinders <= 77) return pcDrive8Inch;
        // 18 sectors of 512 bytes fill a 1.44M track; a 1.2M track holds 15.
        return shape.largestTrackBytes > 8192 ? pcDrive1440K : pcDrive1200K;
    }
    return shape.cylinders <= 42 ? pcDrive360K : pcDrive720K;
}

// Any code outside the table, 0 included, reads as "no".
const char* driveTypeName(uint8_t code) {
    switch (code) {
    case pcDrive360K: return "360K";
    case pcDrive1200K: return "1.2M";
    case pcDrive720K: return "720K";
    case pcDrive1440K: return "1.44M";
    case pcDrive8Inch: return "8-inch";
    default: return "no";
    }
}

}  // namespace korval
