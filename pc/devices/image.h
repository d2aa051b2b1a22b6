// Diskette image files of every kind a drive takes: recognising the kind
// from the file's content, loading it into the in-memory diskette, and
// saving a changed diskette back in its own kind, atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diskette.h"

namespace pc {

// No diskette image of any kind comes near this; a larger file is taken for
// a mistake (a device, a disk image of a hard disk) before it is read.
constexpr uint64_t maxImageBytes = uint64_t(64) << 20;

// What may follow an image's path in KVPC_DISK_<L>.
struct ImageOptions {
    bool readOnly = false;             // ",ro"
    bool blank = false;                // ",new": a blank diskette saved to a new file
    std::optional<ImageKind> kind;     // ",kind=NAME": no recognising
    RawOrder order = RawOrder::alternate;  // ",order=alt|outback|outout"
};

// Takes the options off the end of text (the variable's value), leaving the
// path. false, with one line in *error, for an unknown kind or order.
bool takeImageOptions(std::string& text, ImageOptions& options, std::string* error);

// The kind's name in messages ("TeleDisk") and its option name ("td0").
const char* imageKindName(ImageKind kind);
const char* imageKindOption(ImageKind kind);
// The kinds recognised by a signature, for messages: "IMD, HFE, ...".
const char* kindsWithSignature();

// The kind a new image (",new") is saved as: options.kind, else the kind its
// name's extension gives (".imd", ".dsk", ".img" ...), else ImageDisk.
// false, with one line in *error, for a kind not made new (only ImageDisk,
// DSK, EDSK and raw dumps are).
bool newImageKind(const std::string& path, const ImageOptions& options, ImageKind& kind, std::string* error);

// Loads an image file of any kind. A raw dump (a file with no signature)
// holds no tracks until setRawLayout places its sectors. On failure returns
// false with one line naming the file.
bool loadImage(const std::string& path, const ImageOptions& options, Diskette& disk, std::string* error);

// The kind a file's first bytes show, or nothing for a raw dump.
std::optional<ImageKind> recogniseImage(const uint8_t* start, size_t length, uint64_t fileBytes);

// Saves a changed diskette over its file in its own kind, atomically.
bool saveImage(const Diskette& disk, std::string* error);

// The file a save of path replaces: path with its symbolic links resolved,
// so that a link to an image stays a link and the image itself changes.
std::string savedImagePath(const std::string& path);
// The folder a save of path puts its new file in.
std::string savedImageFolder(const std::string& path);

// Writes a new file beside the one path names and renames it over that one:
// write fills the new file (its descriptor and its name), it is flushed to
// disk, keeps the old file's permissions, owner and group, then replaces it.
// A signal that ends the program meanwhile removes the new file.
using NewFileWriter = std::function<bool(int fd, const std::string& newPath, std::string* why)>;
bool replaceFile(const std::string& path, const NewFileWriter& write, std::string* error);
bool replaceFileWithBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Removes the new file of a save under way; safe inside a signal handler.
void removeUnfinishedSave();

// The first refused write to a diskette whose kind cannot be saved prints
// one line saying why.
void noteWriteRefused(Diskette& disk);

// Lays a raw dump's sectors out on tracks (layoutTaken), or tells why not
// (layoutSizeMismatch, layoutConflict). For images with IDs it settles the
// recording mode and rate their kind leaves unrecorded.
uint16_t applyLayout(Diskette& disk, const RawLayout& layout);

// The raw dump's bytes for its tracks: sectors by ascending ID, tracks in
// its order, the tail kept. false when a track no longer has the layout.
bool encodeRaw(const Diskette& disk, std::vector<uint8_t>& bytes, std::string* error);

// Takes every pending track from the file now.
void fillPendingTracks(Diskette& disk);

// Takes a pending raw dump track's sectors from the file.
bool fillRawTrack(const Diskette& disk, Track& track);

// A save refused because the image file changed under the program (what
// it kept of the file would no longer fit with the rest): false, and one
// line in *error.
bool changedFileRefused(const Diskette& disk, std::string* error);

}  // namespace pc
