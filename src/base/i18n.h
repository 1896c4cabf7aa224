// The language of every text: German or English, picked when a text is drawn.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i18n {

enum class Lang : std::uint8_t { De = 0, En = 1 };

// The process-wide language. Written by init (before the window exists) and by
// choose (GUI thread); any thread may read it without a lock.
inline std::atomic<Lang> LANG{Lang::De};

inline bool english()
{
    return LANG.load(std::memory_order_relaxed) == Lang::En;
}

// The text of the pair for the current language.
inline const char* tr(const char* de, const char* en)
{
    return english() ? en : de;
}
inline const std::string& tr(const std::string& de, const std::string& en)
{
    return english() ? en : de;
}

// A text whose language is picked each time it is read, so a message kept
// for later (a status line) follows a change of language: a lead given in both
// languages and a tail kept as it is (a library's own words, a name).
struct Text {
    const char* de = ""; // string literals: the text only points at them
    const char* en = "";
    std::string tail;

    std::string str() const { return tr(de, en) + tail; }
};

// Trimmed, lower-cased; "de…" gives De and "en…" gives En when at least two
// bytes remain, anything else none.
std::optional<Lang> parse(std::string_view text);

// The saved "language" file in the settings folder; none without a home.
std::optional<std::filesystem::path> settings_file();

// Settles LANG once at start: the value after the first "--lang" in args, else
// the saved file, else the system's preferred language (German when it names
// none). Writes no file.
void init(const std::vector<std::string>& args);

// The same rule with its inputs given, for init and its tests. system_pref is
// the system's preference text as the platform reports it.
Lang decide(const std::vector<std::string>& args, const std::optional<std::string>& file,
            std::string_view system_pref);

// Sets LANG at once, then saves "de" or "en" into the language file through
// the data folder (nothing is written while another running copy holds it);
// gives the error text. The language is changed either way.
std::optional<std::string> choose(Lang lang);

} // namespace i18n
