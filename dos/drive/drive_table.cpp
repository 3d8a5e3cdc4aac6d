// The drive table: one record per letter and one for the utility disk.
#include "dos/drive/drive_table.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/names/ascii.hpp"

#include <array>

namespace dos {
namespace {

// Both ends count: 'Y' - 'C' + 1 gives 23 slots.
constexpr int DRIVE_COUNT = LAST_DRIVE - FIRST_DRIVE + 1;

struct DriveTable {
    std::array<DriveRecord, DRIVE_COUNT> letters;
    DriveRecord disk;
};

// The table is built at the first call, so code that runs during static initialization can use it
// too. It starts with every setting empty and every drive null.
DriveTable& table()
{
    static DriveTable t;
    return t;
}

} // namespace

// The pointer leads into the static table: a change made through it is seen by every later lookup,
// and it stays valid while the program runs.
DriveRecord* drive_record(char letter)
{
    // Tested before the range check, which would turn 0 away as a value below 'C'.
    if (letter == 0) return &table().disk;
    letter = upper_ascii(letter);
    if (letter < FIRST_DRIVE || letter > LAST_DRIVE) return nullptr;
    return &table().letters[static_cast<std::size_t>(letter - FIRST_DRIVE)];
}

std::shared_ptr<Drive> drive_of(char letter)
{
    const DriveRecord* record = drive_record(letter);
    if (!record) return nullptr;
    // Both must be missing. A utility disk that has a setting but could not be opened yields
    // nullptr here instead of quietly falling back to the current directory.
    if (letter == 0 && !record->drive && record->setting.empty()) return FolderDrive::open(".");
    return record->drive;
}

void mount_drive(char letter, std::shared_ptr<Drive> drive, std::string setting)
{
    // Letter 0 does have a record, so without this test a mount would replace the utility disk.
    if (letter == 0) return;
    // The whole record is replaced, so the current directory kept for the letter is emptied too. A
    // null drive with the default empty setting leaves the letter unmounted.
    if (DriveRecord* record = drive_record(letter)) *record = {std::move(setting), std::move(drive), {}};
}

std::optional<std::string> drive_directory(char letter)
{
    const DriveRecord* record = letter ? drive_record(letter) : nullptr;
    if (!record || record->setting.empty()) return std::nullopt;
    return record->setting;
}

std::optional<std::string> utility_disk()
{
    if (table().disk.setting.empty()) return std::nullopt;
    return table().disk.setting;
}

std::optional<std::string> drive_description(char letter)
{
    if (letter == 0) {
        const std::shared_ptr<Drive> disk = drive_of(0);
        return disk ? std::optional(disk->description()) : std::nullopt;
    }
    const DriveRecord* record = letter ? drive_record(letter) : nullptr;
    // A drive mounted without a setting still has a description; only a record with neither counts
    // as absent.
    if (!record || (record->setting.empty() && !record->drive)) return std::nullopt;
    if (!record->drive) return "the host folder " + record->setting;
    return record->drive->description();
}

DosError locate(std::string_view text, Located& where, bool wildcard_last)
{
    where = Located{};
    if (const DosError error = parse_path(text, where.path, wildcard_last); error != DosError::none) return error;
    where.drive = drive_of(where.path.drive);
    if (where.drive) return DosError::none;
    // Must come before the lookup below, which answers nullopt for 0 and would report
    // invalid_drive.
    if (where.path.drive == 0) return DosError::path_not_found; // no current directory
    // A mounted folder that cannot be opened (it vanished) finds nothing.
    return drive_directory(where.path.drive) ? DosError::path_not_found : DosError::invalid_drive;
}

namespace {

// NUL: nothing to read, everything written goes nowhere.
class NullFile : public File {
public:
    long read(void*, std::size_t) override { return 0; }
    bool write(const void*, std::size_t) override { return true; }
    bool truncate(std::uint64_t) override { return true; }
    DosError commit() override { return DosError::none; }
};

} // namespace

DosError open_file(std::string_view text, OpenMode mode, std::unique_ptr<File>& file)
{
    file.reset();
    Located where;
    if (const DosError error = locate(text, where); error != DosError::none) return error;
    // The path has been located by now, so a device name on a letter without a drive has already
    // failed with the error from locate.
    if (!where.path.is_root() && is_device_name(where.path.name())) {
        if (!is_null_device(where.path.name())) return DosError::access_denied;
        file = std::make_unique<NullFile>();
        return DosError::none;
    }
    return where.drive->open(where.path, mode, file);
}

} // namespace dos
