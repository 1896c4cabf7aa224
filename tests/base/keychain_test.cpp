// labels: unit
// A keychain error as the user reads it: the lead in the language of the
// moment the text is drawn, the Secret Service's words after it unchanged.
#include "base/i18n.h"
#include "base/keychain.h"
#include "base/status.h"

#include <gtest/gtest.h>

namespace {

struct Language {
    i18n::Lang old = i18n::LANG.load();
    ~Language() { i18n::LANG = old; }
};

const std::string CANCELLED = "Object does not exist at path \"/org/freedesktop/secrets/collection/login\"";

TEST(KeychainErrorText, LeadFollowsTheLanguageAndTheLibraryWordsStay)
{
    Language restore;
    struct Case {
        std::string error, de, en;
    } cases[] = {
        {"keychain error " + CANCELLED, "Schlüsselbund-Fehler: " + CANCELLED, "Keychain error: " + CANCELLED},
        {"no user", "Schlüsselbund: kein Benutzer", "Keychain: no user"},
        {"keychain error ", "Schlüsselbund-Fehler: ", "Keychain error: "},
        {"keychain error no Secret Service", "Schlüsselbund-Fehler: kein Secret Service",
         "Keychain error: no Secret Service"},
        {"keychain error the secret was not stored",
         "Schlüsselbund-Fehler: das Geheimnis wurde nicht gespeichert",
         "Keychain error: the secret was not stored"},
        {"keychain errors", "Schlüsselbund: keychain errors", "Keychain: keychain errors"},
    };
    for (const auto& c : cases) {
        const i18n::Text text = keychain::error_text(c.error);
        i18n::LANG = i18n::Lang::De;
        EXPECT_EQ(text.str(), c.de) << c.error;
        i18n::LANG = i18n::Lang::En;
        EXPECT_EQ(text.str(), c.en) << c.error;
    }
}

// A status line keeps the error, not a text made in the language of the
// moment it was set.
TEST(KeychainErrorText, StatusLineReadsInTheLanguageOfTheMoment)
{
    Language restore;
    i18n::LANG = i18n::Lang::En;
    status::Line line;
    line.set(keychain::error_text("keychain error " + CANCELLED));
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(line.text(), "Schlüsselbund-Fehler: " + CANCELLED);
    EXPECT_EQ(line.get(), "Schlüsselbund-Fehler: " + CANCELLED);
    line.set("plain");
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(line.text(), "plain");
    line.clear();
    EXPECT_EQ(line.get(), std::nullopt);
}

} // namespace
