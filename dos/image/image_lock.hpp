// One writer per disk image, with the advisory locks that PC emulators use,
// so that a running emulator and this program keep off each other's image:
// - open file description (OFD) byte locks as QEMU takes them on an image:
//   a shared lock on byte 101 while it may write (permission bit 1, WRITE,
//   at base 100) and on byte 201 while it lets no one else write (the same
//   bit at base 200);
// - a whole-file flock(), as other emulators and every run of this program
//   take it.
// The image is refused while any of these is held by someone else; the lock
// taken here holds all three, so an emulator started meanwhile refuses the
// image in turn. The locks are advisory: a program that takes none (mtools
// itself takes none on an image) is not seen.
#pragma once
#include "dos/process/emulator_locks.hpp"
#include "dos/process/fd.hpp"

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace dos {

struct ImageLock {
    Fd fd; // the locks live as long as this descriptor
};

// Who holds the image, in a phrase for a message ("an emulator (QEMU's
// lock)"), or nullopt when no one does. fd is open on the image.
std::optional<std::string> image_lock_holder(int fd);

// Whether another program holds the image open as fd; error then says who,
// and what to do: stop it, or override ("give --force").
bool held_by_another(int fd, const std::string& image_path, std::string& error);

// Opens the image for writing and locks it. With force, a lock held by
// someone else is ignored (the locks still free are taken). nullopt with a
// one-line message otherwise.
std::optional<ImageLock> lock_image(const std::string& image_path, bool force, std::string& error);

// The same on an image already open for writing (fd), named image_path in messages.
std::optional<ImageLock> lock_open_image(Fd fd, const std::string& image_path, bool force, std::string& error);

// Whether the open image fd itself holds this program's lock on the image
// (a descriptor handed over by the program that took it).
bool holds_image_lock(int fd);

// How a user of this program overrides another's lock, for messages: "give
// --force" (qb734), "set QB734_FORCE=1" (the standalone interpreter).
void set_force_wording(const std::string& wording);
const std::string& force_wording();

// A file this process reads beneath one of its drives (a backing file),
// locked as a running emulator locks one: a drive of this process on it is
// refused as such, not as one an emulator holds.
void note_backing_file(const struct stat& file);

// The locks this process holds, by any of its drives: a second drive of
// one image (its second partition) shares the first one's lock rather than
// find the image in use by itself. nullptr when none is held on image.
std::shared_ptr<ImageLock> shared_image_lock(const struct stat& image);
std::shared_ptr<ImageLock> share_image_lock(ImageLock lock);

} // namespace dos
