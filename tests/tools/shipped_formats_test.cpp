// The formats of the shipped KVFORMS.DEF against cpmtools' own definitions
// of the same diskettes: cpmtools writes a diskette with its format, the
// tracks are laid out as the machine records them, and KVLIST and KVGET,
// reading with the shipped definition, must see what cpmls and cpmcp see.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cpm_peer.h"

namespace {

using namespace kvtest;

// The physical layout is transcribed here from the public sources each
// definition's NOTE names (libdsk's format table, Greaseweazle's and z88dk's
// disk descriptions, machine manuals), apart from the definition under
// test. The raw image holds the tracks cylinder by cylinder, head 0 then
// head 1, and position p of a track is the sector numbered first + p, as
// cpmtools and libdsk order them; the row's track order says how cpmtools'
// logical tracks run over the sides. Where libdsk names the format, dsktrans
// lays the tracks out by its own table, and the layout here must agree with
// it. A machine cpmtools has no diskdef for has one transcribed into
// transcribed_diskdefs beside this file.
enum class Diskdefs { cpmtools, transcribed };

// One row for each definition in KVFORMS.DEF: the cpmtools diskdef that writes the diskette, the
// geometry that turns its raw image into an IMD file or checks the one dsktrans made, and the
// drive the diskette goes in.
struct ShippedFormat {
    const char* name;      // in data/KVFORMS.DEF
    const char* diskdef;   // the format's name in its diskdefs file
    Diskdefs diskdefs;
    const char* libdsk;    // dsktrans -format name, or nullptr
    // Their product is the raw image size in bytes, e.g. KP2 gives 40 * 1 * 10 * 512 = 204800.
    int cylinders, sides, sectors, sectorSize;
    // A side's sectors run from its first number up by one per sector: KP4 has 0 to 9 on side 0
    // and 10 to 19 on side 1, GNAT 1 to 10 and 11 to 20.
    int firstSector1, firstSector2;  // R of raw position 0 on each side
    // Usually 0 and 1, but a row can record the same head on both sides, as KP4 records 0 on each.
    int head1, head2;                // H recorded in the IDs of each side
    TrackOrder order;                // of cpmtools' logical tracks
    // Copied as they are into the PeerFormat that rawToImd and imdMode receive; complement is set
    // in the SAGF row alone.
    bool fm, highRate, complement;
    // Turned into the installed drive table code by driveTypeCode and also given as the type of
    // both drives in KVPC_DRIVES.
    const char* driveType;  // KVPC_DRIVES type of the drive it goes in
};

// Short names keep each row of the table on one line.
constexpr Diskdefs cpmtools = Diskdefs::cpmtools;
constexpr Diskdefs transcribed = Diskdefs::transcribed;
// libdsk's names for the track orders
constexpr TrackOrder alt = TrackOrder::sides;
// Only the C144 row uses this order.
constexpr TrackOrder outback = TrackOrder::cylinders;
// Used by a few two-sided rows whose transcribed layout runs the logical tracks this way.
constexpr TrackOrder outout = TrackOrder::eagle;

// Each row becomes one listing test and one copying test named after it. Several rows share a
// diskdef because every shipped name is proven on its own: IBM8, D800 and X88S all use ibm-3740,
// PCW and ZXP3 pcw, P881 and FM7 pc88.
const ShippedFormat shippedFormats[] = {
    {"ALT5", "altdsdd", cpmtools, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"A580", "altos580", transcribed, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"AMP1", "amp1", cpmtools, "ampro200", 40, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"AMP2", "ampro400d", cpmtools, "ampro400d", 40, 2, 10, 512, 17, 17, 0, 1, alt, false, false, false, "360K"},
    {"AMP3", "amp3", cpmtools, "ampro400s", 80, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"AMP4", "amp4", cpmtools, "ampro800", 80, 2, 5, 1024, 17, 17, 0, 1, alt, false, false, false, "720K"},
    {"AMP8", "ampdsdd80", cpmtools, nullptr, 80, 2, 5, 1024, 17, 17, 0, 1, alt, false, false, false, "720K"},
    {"A35S", "amp5", cpmtools, nullptr, 80, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"A35D", "amp6", cpmtools, nullptr, 80, 2, 5, 1024, 17, 17, 0, 1, alt, false, false, false, "720K"},
    {"PCW", "pcw", cpmtools, "pcw180", 40, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"PCW7", "cf2dd", cpmtools, "pcw720", 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"CPCS", "cpcsys", cpmtools, "cpcsys", 40, 1, 9, 512, 65, 65, 0, 0, alt, false, false, false, "360K"},
    {"CPCD", "cpcdata", cpmtools, "cpcdata", 40, 1, 9, 512, 193, 193, 0, 0, alt, false, false, false, "360K"},
    {"NC20", "nc200cpm", cpmtools, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"AMUS", "compak", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"TOPR", "beehive", transcribed, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"EX64", "excali64", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"BW12", "bw12", cpmtools, nullptr, 40, 1, 18, 256, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"BW2", "bondwell2", transcribed, nullptr, 80, 1, 18, 256, 0, 0, 0, 0, alt, false, false, false, "720K"},
    {"BW14", "bw14", cpmtools, nullptr, 40, 2, 18, 256, 0, 0, 0, 1, alt, false, false, false, "360K"},
    {"FP11", "fp1100", transcribed, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"RNBW", "dec_pro", cpmtools, nullptr, 80, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"VT18", "vt180", transcribed, nullptr, 40, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"EAG2", "eagle2", transcribed, nullptr, 80, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"JUKD", "juku800", transcribed, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, outout, false, false, false, "720K"},
    {"JUKS", "juku400", transcribed, nullptr, 80, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"QX10", "epsqx10", cpmtools, nullptr, 40, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"GEMG", "gemini", transcribed, nullptr, 35, 2, 10, 512, 0, 0, 0, 1, alt, false, false, false, "360K"},
    {"GNAT", "gnat10", transcribed, nullptr, 40, 2, 10, 512, 1, 11, 0, 1, alt, false, false, false, "360K"},
    {"MAGN", "magnolia", transcribed, nullptr, 40, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"Z1SS", "zen7", cpmtools, nullptr, 40, 1, 8, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"Z1DS", "zen8", cpmtools, nullptr, 40, 2, 8, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"H8SD", "heassdd8", transcribed, nullptr, 77, 1, 16, 512, 1, 1, 0, 0, alt, false, true, false, "8in"},
    {"Z1DD", "zena", transcribed, nullptr, 77, 1, 26, 256, 1, 1, 0, 0, alt, false, true, false, "8in"},
    {"Z1SD", "zen9", cpmtools, nullptr, 77, 1, 26, 128, 1, 1, 0, 0, alt, true, true, false, "8in"},
    {"IBM8", "ibm-3740", cpmtools, nullptr, 77, 1, 26, 128, 1, 1, 0, 0, alt, true, true, false, "8in"},
    {"D800", "ibm-3740", cpmtools, nullptr, 77, 1, 26, 128, 1, 1, 0, 0, alt, true, true, false, "8in"},
    {"C86S", "ibmpc-514ss", cpmtools, "ibm160", 40, 1, 8, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"C86D", "ibmpc-514ds", cpmtools, "ibm320", 40, 2, 8, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"C12M", "pc1.2m", cpmtools, nullptr, 80, 2, 15, 512, 1, 1, 0, 1, alt, false, true, false, "1.2M"},
    {"C720", "cpm86-720", cpmtools, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"C144", "cpm86-144feat", cpmtools, "ibm1440", 80, 2, 18, 512, 1, 1, 0, 1, outback, false, true, false, "1.44M"},
    {"INTK", "interak", cpmtools, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"IDPF", "idpfdd", transcribed, nullptr, 73, 2, 18, 256, 0, 0, 0, 1, alt, false, false, false, "720K"},
    {"KP2", "kpii", cpmtools, nullptr, 40, 1, 10, 512, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"KP4", "kpiv", cpmtools, nullptr, 40, 2, 10, 512, 0, 10, 0, 0, alt, false, false, false, "360K"},
    {"CORV", "corvette", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"CRVB", "corvboot", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"MTX3", "memotech-type03", cpmtools, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"MTX7", "memotech-type07", cpmtools, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"MB40", "microbee40", cpmtools, nullptr, 40, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"MB80", "mbee80", transcribed, nullptr, 80, 2, 10, 512, 21, 21, 0, 1, alt, false, false, false, "720K"},
    {"MBS8", "ubeess80", transcribed, nullptr, 80, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"MBD8", "dreamdisk80", cpmtools, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"DD40", "dreamdisk40", cpmtools, nullptr, 40, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"MB84", "ubeeds84", transcribed, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"T011", "tim011", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"MD3", "mordsdd", cpmtools, nullptr, 40, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"MD2", "morsddd", cpmtools, nullptr, 40, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"NABU", "nabupc", transcribed, nullptr, 40, 1, 5, 1024, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"NASC", "nascom", transcribed, nullptr, 77, 2, 10, 512, 1, 1, 0, 1, outout, false, false, false, "720K"},
    {"DMV", "dmv", transcribed, nullptr, 40, 2, 8, 512, 1, 1, 0, 1, outout, false, false, false, "360K"},
    {"P801", "pc8001", transcribed, nullptr, 40, 1, 16, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"P881", "pc88", transcribed, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"FM7", "pc88", transcribed, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"OSSD", "osb1sssd", cpmtools, nullptr, 40, 1, 10, 256, 1, 1, 0, 0, alt, true, false, false, "360K"},
    {"OSDD", "osborne1", cpmtools, nullptr, 40, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"OTRA", "attache", transcribed, nullptr, 40, 2, 10, 512, 1, 1, 0, 1, outout, false, false, false, "360K"},
    {"P112", "p112", cpmtools, nullptr, 80, 2, 18, 512, 1, 1, 0, 1, alt, false, true, false, "1.44M"},
    {"P11O", "p112-old", cpmtools, nullptr, 80, 2, 18, 512, 1, 1, 0, 1, alt, false, true, false, "1.44M"},
    {"PMC1", "pmc101", cpmtools, nullptr, 40, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"PPAK", "portapak", transcribed, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"RC70", "rc700", transcribed, nullptr, 35, 2, 9, 512, 0, 0, 0, 1, alt, false, false, false, "360K"},
    {"RC75", "rc75x", cpmtools, nullptr, 77, 2, 8, 1024, 1, 1, 0, 1, alt, false, true, false, "1.2M"},
    {"RMSD", "rm-sd", cpmtools, nullptr, 40, 1, 16, 128, 1, 1, 0, 0, alt, true, false, false, "360K"},
    {"RMDD", "rm-dd", cpmtools, nullptr, 40, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"RMQD", "rm-qd", cpmtools, nullptr, 80, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"R171", "1715", cpmtools, nullptr, 40, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"R17S", "17153", cpmtools, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"S780", "scp780", cpmtools, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"KC85", "caos", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"A515", "bic", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"S800", "scp800", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"Z901", "z9001", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"R624", "cpa624", transcribed, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"R62P", "scp624", cpmtools, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"R640", "scp640", transcribed, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"C780", "cpa780", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"CA20", "cpa200", transcribed, nullptr, 40, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"WB72", "wbw_fd720", transcribed, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"WB14", "wbw_fd144", transcribed, nullptr, 80, 2, 18, 512, 1, 1, 0, 1, alt, false, true, false, "1.44M"},
    {"WB36", "wbw_fd360", transcribed, nullptr, 40, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"WB12", "wbw_fd120", transcribed, nullptr, 80, 2, 15, 512, 1, 1, 0, 1, alt, false, true, false, "1.2M"},
    {"MB10", "mbc1000", transcribed, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"MB12", "mbc1200", transcribed, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"MB20", "mbc2000", transcribed, nullptr, 80, 1, 16, 256, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"SX1", "sharpx1", transcribed, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"MZ25", "mz2500", transcribed, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"ZXP3", "pcw", cpmtools, "pcw180", 40, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"KN2K", "aussie", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"KNSD", "k80sssd", transcribed, nullptr, 80, 1, 18, 128, 1, 1, 0, 0, alt, true, false, false, "720K"},
    {"SV32", "svi40ss", transcribed, nullptr, 40, 1, 17, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"SV72", "svi707", cpmtools, nullptr, 40, 1, 17, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"T2FM", "fmgcpm", transcribed, nullptr, 77, 1, 26, 256, 1, 1, 0, 0, alt, false, true, false, "8in"},
    {"T2PT", "ptcpm", transcribed, nullptr, 77, 1, 16, 512, 1, 1, 0, 0, alt, false, true, false, "8in"},
    {"T2LB", "lifeboat", transcribed, nullptr, 77, 1, 8, 1024, 1, 1, 0, 0, alt, false, true, false, "8in"},
    {"T1OM", "trsomsssd", cpmtools, nullptr, 35, 1, 18, 128, 1, 1, 0, 0, alt, true, false, false, "360K"},
    {"T4MZ", "trsg", transcribed, nullptr, 40, 1, 18, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"T3MM", "merchant", transcribed, nullptr, 40, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"LNW8", "lnw80", transcribed, nullptr, 40, 1, 18, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"T4MS", "trsk", transcribed, nullptr, 80, 1, 18, 256, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"T4MD", "trsm", transcribed, nullptr, 80, 2, 18, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"T4C3", "m4cpm3", transcribed, nullptr, 40, 1, 8, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"HOLM", "holmes", transcribed, nullptr, 40, 1, 10, 512, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"HURR", "hurricane", transcribed, nullptr, 40, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"EINS", "einstein", transcribed, nullptr, 40, 1, 10, 512, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"TV80", "televideo", transcribed, nullptr, 40, 2, 18, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"TK1S", "tiki100ss", transcribed, nullptr, 40, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"TK1D", "tiki100ds", transcribed, nullptr, 40, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"TK18", "tiki800", transcribed, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"TK90", "tiki90", transcribed, nullptr, 40, 1, 18, 128, 1, 1, 0, 0, alt, true, false, false, "360K"},
    {"TX3S", "fdd3000", cpmtools, nullptr, 40, 1, 16, 256, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"TX3T", "fdd3000_2", cpmtools, nullptr, 40, 1, 16, 256, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"TPAS", "pasopia", transcribed, nullptr, 35, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"ALPC", "alpha", cpmtools, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"V06C", "vector06c", transcribed, nullptr, 80, 2, 10, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"V105", "v1050", cpmtools, nullptr, 80, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "720K"},
    {"X820", "x820", transcribed, nullptr, 40, 1, 18, 128, 1, 1, 0, 0, alt, true, false, false, "360K"},
    {"X88S", "ibm-3740", cpmtools, nullptr, 77, 1, 26, 128, 1, 1, 0, 0, alt, true, true, false, "8in"},
    {"SAGF", "sagafox", transcribed, nullptr, 35, 2, 10, 512, 1, 1, 0, 1, alt, false, false, true, "360K"},
    {"SEEQ", "seequa", transcribed, nullptr, 40, 1, 8, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"CRTX", "cortex", transcribed, nullptr, 40, 1, 10, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"ACTS", "actrixss", transcribed, nullptr, 40, 1, 9, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"ACTD", "actrixds", transcribed, nullptr, 40, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"DMVS", "dmvss", transcribed, nullptr, 40, 1, 8, 512, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"AMSO", "amustold", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"VORT", "cpcvortex", transcribed, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"TLKS", "teletekss", transcribed, nullptr, 40, 1, 18, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"TLKD", "teletekds", transcribed, nullptr, 40, 2, 18, 256, 1, 1, 0, 1, outout, false, false, false, "360K"},
    {"QX32", "qc10m1", transcribed, nullptr, 40, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"G2KK", "g2skk", transcribed, nullptr, 80, 2, 5, 1024, 0, 0, 0, 1, alt, false, false, false, "720K"},
    {"G2KB", "g2skkb", transcribed, nullptr, 80, 2, 5, 1024, 0, 0, 0, 1, alt, false, false, false, "720K"},
    {"G2GS", "g2sgs", transcribed, nullptr, 80, 2, 5, 1024, 0, 0, 0, 1, alt, false, false, false, "720K"},
    {"G3H3", "g3holte30", transcribed, nullptr, 80, 2, 10, 512, 0, 0, 0, 1, alt, false, false, false, "720K"},
    {"G3H2", "g3holte22", transcribed, nullptr, 80, 2, 10, 512, 0, 0, 0, 1, alt, false, false, false, "720K"},
    {"G3LB", "g3lowe22b", transcribed, nullptr, 80, 2, 18, 256, 0, 18, 0, 1, alt, false, false, false, "720K"},
    {"MX80", "max80cpm3", transcribed, nullptr, 40, 1, 10, 512, 0, 0, 0, 0, alt, false, false, false, "360K"},
    {"ATMT", "atmturbo", transcribed, nullptr, 80, 2, 16, 256, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"QRUM", "quorum", transcribed, nullptr, 80, 2, 5, 1024, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"HC91", "hc91", transcribed, nullptr, 40, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"HC2K", "hc2000", transcribed, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"ZLEC", "zxlec", transcribed, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"DFAC", "diskface", transcribed, nullptr, 40, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "360K"},
    {"ELWR", "elwro", transcribed, nullptr, 80, 2, 9, 512, 1, 1, 0, 1, alt, false, false, false, "720K"},
    {"ATP2", "alphatp2", transcribed, nullptr, 40, 1, 16, 256, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"H89S", "hz89s", transcribed, nullptr, 40, 1, 5, 1024, 1, 1, 0, 0, alt, false, false, false, "360K"},
    {"ITT3", "itt3030", transcribed, nullptr, 70, 2, 16, 256, 1, 1, 0, 1, outout, false, false, false, "720K"},
    {"M800", "mz800", transcribed, nullptr, 40, 2, 8, 512, 1, 9, 0, 1, outout, false, false, false, "360K"},
};

// The drive table's code for a KVPC_DRIVES type.
int driveTypeCode(const std::string& type) {
    // The codes are the ones configuredProgram installs; an unknown type makes at() throw
    // std::out_of_range instead of yielding a code.
    const std::map<std::string, int> codes = {{"360K", 1}, {"1.2M", 2}, {"720K", 3}, {"1.44M", 4}, {"8in", 5}};
    return codes.at(type);
}

// Lets googletest print a parameter in failure messages as, e.g., "KP2 (kpii)" instead of the
// struct's bytes.
void PrintTo(const ShippedFormat& s, std::ostream* out) { *out << s.name << " (" << s.diskdef << ")"; }

// Small, yet a file past one 16K extent, one of part of a record, an empty
// one and a second user area; the last one goes to the end of the diskette,
// so that every side and the order of the tracks over them count.
const std::vector<CpmFile> shippedFiles = {
    {0, "read.me", patternBytes(300, 11)},
    {3, "prog.com", patternBytes(5000, 12)},
    {0, "data.bin", patternBytes(20000, 13)},
    {3, "empty.txt", ""},
};
// Kept out of shippedFiles because copyToDiskEnd writes it after the others have been written.
const CpmFile lastFile = {0, "last.dat", patternBytes(1000, 14)};
// 4 listed files + lastFile = 5; both the listing and the copying tests require exactly this many.
const size_t fileCount = shippedFiles.size() + 1;

// Reread on each call, so every check sees the file as it is on disk.
std::string shippedText() { return readFileBytes(std::string(KV_SOURCE_DIR) + "/data/KVFORMS.DEF"); }

// "NAME description" of every BEGIN line of the shipped file.
std::map<std::string, std::string> shippedDescriptions() {
    // Maps each name to its description; a name that appears twice keeps the description of its
    // last BEGIN line.
    std::map<std::string, std::string> found;
    std::istringstream lines(shippedText());
    for (std::string line; std::getline(lines, line);) {
        // Drops a trailing carriage return so a file with CRLF line ends gives the same names and
        // descriptions.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // rfind at position 0 tests only for the prefix; any line not starting with exactly "BEGIN
        // " (an indented one too) is skipped.
        if (line.rfind("BEGIN ", 0) != 0) continue;
        // 6 is the length of "BEGIN ".
        std::istringstream words(line.substr(6));
        std::string name, description;
        words >> name;
        // std::ws skips the spaces after the name, so "BEGIN ABCD Some machine" gives "ABCD" and
        // "Some machine"; a line with no description gives an empty one.
        std::getline(words >> std::ws, description);
        found[name] = description;
    }
    return found;
}

// Copies the row's geometry field by field into the form that rawToImd takes and that expectLayout
// derives the IMD mode from.
PeerFormat physicalLayout(const ShippedFormat& s) {
    PeerFormat f{};
    f.name = s.name;
    f.cylinders = s.cylinders;
    f.sides = s.sides;
    f.sectors = s.sectors;
    f.sectorSize = s.sectorSize;
    f.firstSector1 = s.firstSector1;
    f.firstSector2 = s.firstSector2;
    f.head1 = s.head1;
    f.head2 = s.head2;
    f.fm = s.fm;
    f.highRate = s.highRate;
    f.complement = s.complement;
    f.order = s.order;
    // Left false in each layout built here; dsktrans rows go through expectLayout, which reads
    // only the mode from this layout.
    f.viaDsktrans = false;
    return f;
}

// Every track of the image where the row puts it, with the row's IDs.
void expectLayout(const ShippedFormat& s, const std::string& imd) {
    // Checks an IMD made by dsktrans against the row, so libdsk's table and the transcribed
    // geometry must agree.
    PeerFormat f = physicalLayout(s);
    std::vector<ImdTrack> tracks = parseImd(readFileBytes(imd));
    // One IMD track for each cylinder of each side, e.g. AMP2 needs 40 * 2 = 80.
    EXPECT_EQ(tracks.size(), size_t(s.cylinders * s.sides));
    for (const ImdTrack& t : tracks) {
        SCOPED_TRACE("cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head));
        EXPECT_LT(t.cylinder, s.cylinders);
        EXPECT_LT(t.head, s.sides);
        // The mode derives from the row's fm and highRate, so a recording or rate mismatch shows
        // on every track.
        EXPECT_EQ(t.mode, imdMode(f));
        EXPECT_EQ(t.sizeCode, sizeCode(s.sectorSize));
        // Side 0 must record head1 and side 1 head2, which is how a row like KP4 with head 0 on
        // both sides is checked.
        EXPECT_EQ(t.recordedHead, t.head == 0 ? s.head1 : s.head2);
        std::vector<int> numbers, expected;
        for (const ImdSector& sector : t.sectors) numbers.push_back(sector.R);
        // AMP2 side 1 expects 17, 18, ... 26, since its second side starts at 17.
        for (int p = 0; p < s.sectors; p++) expected.push_back((t.head == 0 ? s.firstSector1 : s.firstSector2) + p);
        // Sorting compares only the set of numbers, so any interleave passes while a missing,
        // extra or repeated sector fails.
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, expected);
    }
}

// SetUp writes the files with cpmtools into a raw image, turns it into IMD, then installs KVLIST
// and KVGET configured for the row's drive; each test compares their output with the cpmtools view
// of the same raw image.
class ShippedFormatDiskette : public testing::TestWithParam<ShippedFormat> {
protected:
    ShippedFormat s;
    std::string folder, raw, imd, error;

    void SetUp() override {
        s = GetParam();
        // The test name includes the row suffix, e.g. "KvlistListsWhatCpmlsLists/KP2".
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The first ten characters ("KvlistList" or "KvgetCopie") keep the two tests of one row in
        // different folders.
        folder = scratchFolder("Shipped-" + test.substr(0, 10) + "-" + s.name);
        raw = folder + "/" + s.name + ".raw";
        // E.g. C144: 80 * 2 * 18 * 512 = 1474560 bytes.
        size_t diskBytes = size_t(s.cylinders) * s.sides * s.sectors * s.sectorSize;
        // Must come before makeCpmtoolsImage, because cpmtools reads the diskdefs file in the
        // working folder and a transcribed diskdef exists only there.
        if (s.diskdefs == transcribed) useTranscribedDiskdefs();
        ASSERT_TRUE(makeCpmtoolsImage(folder, s.diskdef, raw, diskBytes, shippedFiles, &error)) << error;
        // Written only after all of shippedFiles, so the file reaches the diskette's end and tests
        // the last tracks and their order over the sides.
        ASSERT_TRUE(copyToDiskEnd(folder, s.diskdef, raw, lastFile, &error)) << error;
        // Rows naming a libdsk format get their IMD from dsktrans and then have its layout
        // checked; other rows have it built straight from the row, so nothing extra needs
        // checking.
        if (s.libdsk) {
            imd = folder + "/" + s.name + ".IMD";
            ProgramRun trans =
                runPeer(folder, "dsktrans", {"-itype", "raw", "-format", s.libdsk, "-otype", "imd", raw, imd});
            ASSERT_EQ(trans.status, 0) << trans.err;
            expectLayout(s, imd);
        } else {
            imd = rawToImd(folder, physicalLayout(s), raw, &error);
            ASSERT_TRUE(error.empty()) << error;
        }
        // The programs read the shipped definitions from the folder they run in.
        writeFileBytes(folder + "/KVFORMS.DEF", shippedText());
        // Both programs get the drive table code of the row's drive type, so the type matching the
        // image is installed in both.
        for (const char* program : {"KVLIST", "KVGET"})
            ASSERT_FALSE(configuredProgram(folder, program, driveTypeCode(s.driveType)).empty()) << program;
    }

    // cpmtools reads a diskdefs file in the working folder instead of its
    // own. Given a raw image of more than 43 tracks it takes them as two
    // sides and cannot reach the last track of an odd count (a one-sided
    // 8-inch diskette); such a diskdef names a libdsk format, whose one-sided
    // geometry libdsk finds in $HOME/.libdskrc.
    void useTranscribedDiskdefs() {
        // Replaces cpmtools' own diskdefs for this test, which is why it must precede any cpmtools
        // run in the folder.
        writeFileBytes(folder + "/diskdefs",
                       readFileBytes(std::string(KV_SOURCE_DIR) + "/tests/tools/transcribed_diskdefs"));
        std::ostringstream geometry;
        // Lays every track out as a cylinder of one head, so H8SD's 77 one-sided tracks become
        // "cylinders = 77" and JUKD's 80 * 2 become "cylinders = 160".
        geometry << "[" << s.diskdef << "]\nsides = alt\ncylinders = " << s.cylinders * s.sides
                 << "\nheads = 1\nsectors = " << s.sectors << "\nsecbase = 1\nsecsize = " << s.sectorSize
                 << "\n";
        // Placed in the test folder next to diskdefs.
        writeFileBytes(folder + "/.libdskrc", geometry.str());
    }

    ProgramRun run(const std::string& program, const std::vector<std::string>& args) {
        ProgramOptions options;
        options.workingFolder = folder;
        // Both drives get the row's type, e.g. "A:p0:720K B:p1:720K", matching the code installed
        // in SetUp.
        options.env["KVPC_DRIVES"] = std::string("A:p0:") + s.driveType + " B:p1:" + s.driveType;
        // Only B: holds the image; KVPC_DISK_A is unset, so A: stays empty.
        options.env["KVPC_DISK_B"] = imd;
        // Cleared so the caller's environment cannot choose a format, a current drive, an image in
        // A: or a screen.
        options.unset = {"KVFORM", "KVPC_CURRENT", "KVPC_DISK_A", "KVPC_SCREEN"};
        return runProgram(folder + "/" + program + ".EXE", args, options);
    }
};

TEST_P(ShippedFormatDiskette, KvlistListsWhatCpmlsLists) {
    // The listing test checks cpmls first: it must see all five files before KVLIST is compared
    // with it.
    std::vector<std::string> files = cpmlsFiles(folder, s.diskdef, raw);
    ASSERT_EQ(files.size(), fileCount);
    int freeKilobytes = cpmlsFreeKilobytes(folder, s.diskdef, raw);
    // A negative count fails the test before KVLIST runs.
    ASSERT_GE(freeKilobytes, 0);

    // "/NAME" chooses the row's definition by its name in KVFORMS.DEF.
    ProgramRun list = run("KVLIST", {std::string("/") + s.name, "b:"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // operator[] gives an empty description for a name missing from the file, leaving the heading
    // " format\n\n".
    std::string heading = shippedDescriptions()[s.name] + " format\n\n";
    size_t start = list.out.find(heading);
    ASSERT_NE(start, std::string::npos) << list.out;
    // All output after the heading must match exactly: the names as kvlistNames formats cpmls'
    // list, a blank line, then cpmls' free space.
    EXPECT_EQ(list.out.substr(start + heading.size()),
              kvlistNames(files) + "\n" + std::to_string(freeKilobytes) + "K free on drive B:\n");
}

TEST_P(ShippedFormatDiskette, KvgetCopiesWhatCpmcpCopies) {
    std::map<std::string, std::string> expected;
    // Users 0 and 3 are the only user areas shippedFiles and lastFile use.
    for (int user : {0, 3})
        for (auto& [name, data] : cpmcpCopies(folder, s.diskdef, raw, user, &error)) expected[dosName(name)] = data;
    ASSERT_EQ(error, "");
    // Fewer than five would mean two names collided under dosName or cpmcp missed a file.
    ASSERT_EQ(expected.size(), fileCount);

    std::filesystem::create_directories(folder + "/OUT");
    // "B*:*.*" selects the files of every user area on B: for KVGET to copy into OUT.
    ProgramRun get = run("KVGET", {std::string("/") + s.name, "B*:*.*", "OUT"});
    ASSERT_EQ(get.status, 0) << get.err;
    // The count printed must equal fileCount, e.g. "5 file(s) copied".
    EXPECT_NE(get.out.find(std::to_string(fileCount) + " file(s) copied\nCopy complete\n"), std::string::npos) << get.out;
    // Each copy must match cpmcp's byte for byte.
    for (const auto& [name, data] : expected) EXPECT_EQ(readFileBytes(folder + "/OUT/" + name), data) << name;
}

// Test names take the row's name as their suffix, so every row's name must differ from every
// other's and be a valid test-name suffix.
INSTANTIATE_TEST_SUITE_P(Shipped, ShippedFormatDiskette, testing::ValuesIn(shippedFormats),
                         [](const testing::TestParamInfo<ShippedFormat>& info) { return info.param.name; });

// A definition joins the file only with its proof beside it.
TEST(ShippedFormats, EveryShippedDefinitionIsProvenAgainstCpmtools) {
    // Checks one direction: each BEGIN name needs a row, while a row whose name is not in the file
    // is not caught here.
    std::map<std::string, std::string> descriptions = shippedDescriptions();
    // An empty map means the file was not found or had no BEGIN lines, which would make the loop
    // below pass vacuously.
    ASSERT_FALSE(descriptions.empty());
    for (const auto& [name, description] : descriptions) {
        bool proven = std::any_of(std::begin(shippedFormats), std::end(shippedFormats),
                                  [&](const ShippedFormat& s) { return name == s.name; });
        EXPECT_TRUE(proven) << name << " " << description;
    }
}

// The README's table of machines is made from the file; it must be current.
TEST(ShippedFormats, ReadmeListsTheShippedMachines) {
    // The script prints the machines table on standard output.
    ProgramRun table = runProgram("/bin/sh", {std::string(KV_SOURCE_DIR) + "/tools/formats_table.sh"}, {});
    ASSERT_EQ(table.status, 0) << table.err;
    for (const auto& [name, description] : shippedDescriptions())
        EXPECT_NE(table.out.find("| " + name + " | " + description + " |"), std::string::npos) << name;
    std::string readme = readFileBytes(std::string(KV_SOURCE_DIR) + "/README.md");
    // The whole script output must sit in README.md right between the end of an HTML comment and
    // the end marker, so any stale row fails.
    EXPECT_NE(readme.find("-->\n" + table.out + "<!-- end of machines table -->"), std::string::npos)
        << "run tools/formats_table.sh README.md";
}

}  // namespace
