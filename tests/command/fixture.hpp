// Drives C: and D: in a scratch directory, the utility disk as the current
// directory, exported as qb734 exports them to the interpreter.
#pragma once
#include "tests/command/interpreter.hpp"
#include "tests/support/scratch.hpp"

#include <gtest/gtest.h>

class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"c", "d", "disk", "outside"}) scratch::fs::create_directories(tmp / dir);
        cwd.emplace(tmp / "disk");
        drive_c.emplace("QB734_DRIVE_C", (tmp / "c").string());
        drive_d.emplace("QB734_DRIVE_D", (tmp / "d").string());
    }

    // Every file under the scratch directory with its contents.
    std::vector<std::pair<std::string, std::string>> snapshot() const
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : scratch::listing(tmp.path())) {
            const scratch::fs::path path = tmp / name;
            files.emplace_back(name, scratch::fs::is_regular_file(path) ? scratch::read_file(path) : "<dir>");
        }
        return files;
    }

    scratch::TempDir tmp;
    scratch::DriveEnvironment clean;
    scratch::EnvVar xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
    std::optional<scratch::WorkingDirectory> cwd;
    std::optional<scratch::EnvVar> drive_c;
    std::optional<scratch::EnvVar> drive_d;
};
