// A private settings folder and a settable clock for the statistics store tests.
#pragma once

#include "support/temp_home.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace store_env {

inline std::atomic<std::uint64_t> NOW{0};
inline std::uint64_t fake_clock()
{
    return NOW.load();
}

// A fresh folder under the temp dir, made the settings home for this process.
struct Home {
    std::filesystem::path root;
    std::filesystem::path dir; // the settings folder inside it

    Home()
    {
        root = testsupport::make_temp_folder("ombrix-stores");
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        dir = root / "data" / "Q7 Ombrix";
    }
    ~Home() { std::filesystem::remove_all(root); }
};

inline std::string read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Sets TZ for the scope (tests are single-threaded while they switch zones).
struct Zone {
    std::string old;
    bool had;
    explicit Zone(const char* tz)
    {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (o) old = o;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

} // namespace store_env
