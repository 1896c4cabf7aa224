#include "base/i18n.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using i18n::Lang;

TEST(I18nParse, TrimmedLowerCasedPrefix)
{
    struct Case {
        const char* text;
        std::optional<Lang> want;
    } cases[] = {
        {"Deutsch", Lang::De}, {"de-DE", Lang::De}, {"  EN  ", Lang::En},
        {"english", Lang::En}, {"en\n", Lang::En},  {"d", std::nullopt},
        {"fr", std::nullopt},  {"", std::nullopt},  {" e n", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(i18n::parse(c.text), c.want) << '"' << c.text << '"';
}

TEST(I18nDecide, CommandLineThenFileThenSystem)
{
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> file;
        const char* system;
        Lang want;
    } cases[] = {
        {{"q7", "--lang", "EN"}, "de", "de_DE.UTF-8", Lang::En},
        {{"q7", "--lang", "fr"}, "en", "de_DE.UTF-8", Lang::En},      // unrecognised: the file decides
        {{"q7", "--lang"}, std::nullopt, "en_US.UTF-8", Lang::En},    // last argument: no choice
        {{"q7", "--lang", "de", "--lang", "en"}, "en", "", Lang::De}, // only the first counts
        {{"q7", "--lang", "--lang", "en"}, "en", "", Lang::En},       // "--lang" as value: none
        {{"q7"}, "English", "de", Lang::En},
        {{"q7"}, "xx", "de_DE.UTF-8", Lang::De},
        {{"q7"}, "de\xff", "en_US.UTF-8", Lang::En}, // not UTF-8: the file is ignored
        {{"q7"}, "en\n\xc3", "de_DE.UTF-8", Lang::De},
        {{"q7"}, std::nullopt, "de_CH.UTF-8", Lang::De},
        {{"q7"}, std::nullopt, "fr_FR.UTF-8", Lang::En},
        {{"q7"}, std::nullopt, "C", Lang::En},
        {{"q7"}, std::nullopt, "", Lang::De},
        {{"q7"}, std::nullopt, "(\n)", Lang::De}, // an empty list
        {{"q7"}, std::nullopt, "(\n    \"de-DE\",\n    \"en-US\"\n)", Lang::De},
        {{"q7"}, std::nullopt, "(\n    \"en-DE\",\n    \"de-DE\"\n)", Lang::En},
    };
    for (auto& c : cases) {
        std::string args;
        for (auto& a : c.args) args += a + ' ';
        EXPECT_EQ(i18n::decide(c.args, c.file, c.system), c.want) << args << "| system " << c.system;
    }
}

TEST(I18nInit, ReadsTheSavedFileAndTheEnvironment)
{
    testsupport::TempHome home;
    const char* keep[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (auto* k : keep) {
        const char* v = std::getenv(k);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        unsetenv(k);
    }
    setenv("LANG", "en_GB.UTF-8", 1);
    i18n::init({"q7"});
    EXPECT_EQ(i18n::LANG, Lang::En);

    i18n::choose(Lang::De); // creates the missing folder, two bytes
    auto file = i18n::settings_file();
    ASSERT_TRUE(file);
    std::ifstream in(*file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "de");

    i18n::LANG = Lang::En;
    i18n::init({"q7"}); // the file beats the environment
    EXPECT_EQ(i18n::LANG, Lang::De);
    i18n::init({"q7", "--lang", "english"});
    EXPECT_EQ(i18n::LANG, Lang::En);
    EXPECT_STREQ(i18n::tr("Geräte", "Devices"), "Devices");

    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            setenv(keep[i], saved[i]->c_str(), 1);
        else
            unsetenv(keep[i]);
    }
    i18n::LANG = Lang::De;
}

TEST(I18nInit, WithoutHomeNothingIsWritten)
{
    testsupport::TempHome home(false);
    EXPECT_FALSE(i18n::settings_file());
    i18n::choose(Lang::En);
    EXPECT_EQ(i18n::LANG, Lang::En);
    EXPECT_TRUE(std::filesystem::is_empty(home.dir()));
    i18n::LANG = Lang::De;
}
