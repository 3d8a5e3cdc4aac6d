// The contract every kind of drive keeps (dos/drive/drive.hpp), as one suite run
// against each kind: a kind gives a factory and instantiates the suite,
//   INSTANTIATE_TEST_SUITE_P(Folder, DriveContract, ::testing::Values(DriveKind{"folder", make, setting}));
// Every check goes through the drive's own operations, never the host.
#pragma once
#include "dos/drive/drive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

struct DriveKind {
    std::string name;
    // A fresh, empty drive; it may keep whatever it needs (a scratch folder,
    // an image file) alive in the returned object and clean up in its destructor.
    std::function<std::unique_ptr<dos::Drive>()> make;
    // What names a drive made by make on the host, as QB734_DRIVE_L would
    // ("/tmp/x", "/tmp/x/floppy.img"): how a standalone interpreter reaches it.
    std::function<std::string(dos::Drive&)> setting;
    // The tag its hand-over carries, where it is not name (two runs of one kind).
    std::string tag = {};
    friend void PrintTo(const DriveKind& kind, std::ostream* out) { *out << kind.name; }
};

class DriveContract : public ::testing::TestWithParam<DriveKind> {
protected:
    void SetUp() override { drive = GetParam().make(); }
    std::unique_ptr<dos::Drive> drive;
};
