// A scratch directory per test, files in it, and the environment put back
// as it was: shared by every test program.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace scratch {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder (TMPDIR), removed with
// all it holds at the end of the scope. A test that cannot have one stops
// there, rather than writing wherever an empty path leads.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "qb734-test")
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder " + pattern);
        path_ = fs::canonical(pattern);
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file's bytes as they are; empty when it cannot be read.
inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names in a directory, sorted, to see that nothing else changed.
inline std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
        names.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or unsets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~EnvVar() { set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Every QB734_DRIVE_* unset for one scope, restored afterwards.
class DriveEnvironment {
public:
    DriveEnvironment()
    {
        for (char letter = 'C'; letter <= 'Y'; ++letter) {
            vars_.emplace_back(std::make_unique<EnvVar>(std::string("QB734_DRIVE_") + letter, std::nullopt));
            vars_.emplace_back(std::make_unique<EnvVar>(std::string("QB734_HANDED_") + letter, std::nullopt));
        }
        vars_.emplace_back(std::make_unique<EnvVar>("QB734_HANDED_DISK", std::nullopt));
    }

private:
    std::vector<std::unique_ptr<EnvVar>> vars_;
};

// The current directory changed for one scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory()
    {
        std::error_code ignored;
        fs::current_path(old_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path old_;
};

} // namespace scratch
