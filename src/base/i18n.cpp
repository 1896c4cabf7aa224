#include "base/i18n.h"
#include "base/text.h"
#include "base/utf8.h"

#include "base/data_dir.h"
#include "platform/net.h"

#include <algorithm>

namespace i18n {

namespace {

using text::is_space;
using text::trim;

// The first piece of a preference text, cut at white space, "(", '"' and ","
// with empty pieces and lone ")" dropped. Only ASCII white space can occur in
// the platform's locale texts, so the byte test is enough here.
std::string_view first_piece(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto sep = [](char c) { return is_space(c) || c == '(' || c == '"' || c == ','; };
        while (i < s.size() && sep(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !sep(s[i])) ++i;
        std::string_view piece = s.substr(start, i - start);
        if (!piece.empty() && piece != ")") return piece;
    }
    return {};
}

// The saved choice; a file that is not valid UTF-8 is damaged and ignored.
std::optional<Lang> from_file(const std::optional<std::string>& file)
{
    if (!file || !utf8::valid(*file)) return std::nullopt;
    return parse(*file);
}

} // namespace

std::optional<Lang> parse(std::string_view text)
{
    text = trim(text);
    if (text.size() < 2) return std::nullopt;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    char a = lower(text[0]), b = lower(text[1]);
    if (a == 'd' && b == 'e') return Lang::De;
    if (a == 'e' && b == 'n') return Lang::En;
    return std::nullopt;
}

std::optional<std::filesystem::path> settings_file()
{
    return data_dir::file("language");
}

Lang decide(const std::vector<std::string>& args, const std::optional<std::string>& file,
            std::string_view system_pref)
{
    auto it = std::find(args.begin(), args.end(), "--lang");
    if (it != args.end() && it + 1 != args.end()) {
        if (auto l = parse(*(it + 1))) return *l;
    }
    if (auto l = from_file(file)) return *l;
    std::string_view piece = first_piece(system_pref);
    if (piece.empty()) return Lang::De;
    return parse(piece) == Lang::De ? Lang::De : Lang::En;
}

void init(const std::vector<std::string>& args)
{
    auto it = std::find(args.begin(), args.end(), "--lang");
    if (it != args.end() && it + 1 != args.end()) {
        if (auto l = parse(*(it + 1))) {
            LANG.store(*l);
            return;
        }
    }
    std::optional<std::string> file;
    if (auto p = settings_file()) file = data_dir::read(*p).text;
    if (auto l = from_file(file)) {
        LANG.store(*l);
        return;
    }
    // Asked only when neither the command line nor the file decided.
    LANG.store(decide({}, std::nullopt, platform::preferred_language()));
}

std::optional<std::string> choose(Lang lang)
{
    LANG.store(lang);
    auto p = settings_file();
    if (!p) return std::string("language: entity not found");
    if (auto err = data_dir::write(*p, lang == Lang::En ? "en" : "de")) return "language: " + *err;
    return std::nullopt;
}

} // namespace i18n
