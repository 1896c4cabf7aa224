// CSV export: the field rule with its formula guard, the file in both
// languages, and writing through a temporary file.
#include "scanner/export_csv.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

TEST(CsvField, QuotesDoublesAndGuardsFormulas)
{
    struct C {
        const char* in;
        const char* want;
    };
    const C cases[] = {
        {"", "\"\""},           {"host", "\"host\""},  {"=cmd()", "\"'=cmd()\""}, {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},      {"@x", "\"'@x\""},     {"\tx", "\"'\tx\""},       {"\rx", "\"'\rx\""},
        {"a\"b", "\"a\"\"b\""}, {"=\"", "\"'=\"\"\""}, {"22,80", "\"22,80\""},    {"a=b", "\"a=b\""},
        {"[n/a]", "\"[n/a]\""},
    };
    for (const C& c : cases) EXPECT_EQ(export_csv::field(c.in), c.want) << c.in;
}

scan::Row row(std::uint32_t ip, std::string host, std::string ports, std::string vendor)
{
    scan::Row r;
    r.ip = ip;
    r.ping = "3 ms";
    r.ttl = "64";
    r.hostname = std::move(host);
    r.ports = std::move(ports);
    r.mac = "0A:1B:2C:3D:4E:5F";
    r.vendor = std::move(vendor);
    r.alive = true;
    return r;
}

TEST(CsvFile, HeaderInTheLanguageAndRowsByAddress)
{
    const std::vector<scan::Row> rows = {row(0xC0A8010Au, "=evil", "22,80", "<private>"),
                                         row(0xC0A80102u, "nas", "[n/a]", "Acme")};
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(export_csv::render(rows, true),
              "\"IP\",\"Ping\",\"TTL\",\"Hostname\",\"Ports\",\"MAC address\",\"Vendor\"\n"
              "\"192.168.1.2\",\"3 ms\",\"64\",\"nas\",\"[n/a]\",\"0A:1B:2C:3D:4E:5F\",\"Acme\"\n"
              "\"192.168.1.10\",\"3 ms\",\"64\",\"'=evil\",\"22,80\",\"0A:1B:2C:3D:4E:5F\",\"Random MAC "
              "(private)\"\n");
    i18n::LANG = i18n::Lang::De;
    const std::string de = export_csv::render({}, false);
    EXPECT_EQ(de, "\"IP\",\"Ping\",\"TTL\",\"Hostname\",\"Ports\",\"MAC-Adresse\",\"Hersteller\"\n");
}

class CsvWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ombrix-csv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string read(const fs::path& p)
    {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    fs::path dir;
};

TEST_F(CsvWrite, MessagesNamePathAndRowsInTheLanguage)
{
    i18n::LANG = i18n::Lang::En;
    const std::vector<scan::Row> rows = {row(1, "a", "80", "Acme"), row(2, "b", "80", "Acme")};
    EXPECT_EQ(export_csv::write(rows, true, dir),
              "Saved: " + (dir / "scan-results.csv").string() + " (2 rows)");
    EXPECT_EQ(read(dir / "scan-results.csv"), export_csv::render(rows, true));
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(export_csv::write({}, false, dir),
              "Gespeichert: " + (dir / "scan-ergebnis.csv").string() + " (0 Zeilen)");
    // Overwriting keeps one file per language; nothing else is left behind.
    EXPECT_EQ(export_csv::write(rows, false, dir).rfind("Gespeichert: ", 0), 0u);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST_F(CsvWrite, FailureKeepsTheOldFileAndSaysWhy)
{
    const std::vector<scan::Row> rows = {row(1, "a", "80", "Acme")};
    // A missing desktop folder is not created; the message names the file tried.
    EXPECT_EQ(export_csv::write(rows, true, dir / "missing"),
              "CSV export failed: " + (dir / "missing" / "scan-results.csv").string() +
                  ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A target that cannot be replaced (a folder of that name): the failure is
    // reported and no temporary file is left behind.
    fs::create_directory(dir / "scan-results.csv");
    fs::create_directory(dir / "scan-results.csv" / "keep");
    const std::string msg = export_csv::write(rows, true, dir);
    EXPECT_EQ(msg.rfind("CSV export failed: ", 0), 0u) << msg;
    EXPECT_TRUE(fs::is_directory(dir / "scan-results.csv" / "keep"));
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// Where the scanner tab's export goes: the desktop folder when it exists,
// else the home folder with a note naming the missing desktop folder, else a
// failure naming the path tried.
TEST_F(CsvWrite, MissingDesktopFallsBackToTheHomeFolderAndSaysSo)
{
    const std::vector<scan::Row> rows = {row(1, "a", "80", "Acme")};
    const fs::path home = dir / "home";
    const fs::path desktop = home / "Desktop";
    fs::create_directories(home);

    const std::string en = export_csv::export_to(rows, true, desktop, home);
    EXPECT_EQ(en, "Saved: " + (home / "scan-results.csv").string() +
                      " (1 rows) \u2013 there is no desktop folder " + desktop.string() +
                      ", so the file went to the home folder");
    EXPECT_TRUE(fs::exists(home / "scan-results.csv"));
    const std::string de = export_csv::export_to(rows, false, desktop, home);
    EXPECT_EQ(de, "Gespeichert: " + (home / "scan-ergebnis.csv").string() +
                      " (1 Zeilen) \u2013 es gibt keinen Schreibtisch-Ordner " + desktop.string() +
                      ", daher liegt die Datei im Home-Ordner");
    EXPECT_FALSE(fs::exists(desktop)); // never created

    // With the folder there, the file goes there and nothing is said.
    fs::create_directory(desktop);
    EXPECT_EQ(export_csv::export_to(rows, true, desktop, home),
              "Saved: " + (desktop / "scan-results.csv").string() + " (1 rows)");

    // Neither folder: the failure names the file it tried.
    EXPECT_EQ(export_csv::export_to(rows, true, dir / "gone" / "Desktop", dir / "gone"),
              "CSV export failed: " + (dir / "gone" / "Desktop" / "scan-results.csv").string() +
                  ": No such file or directory (os error 2)");
    EXPECT_EQ(export_csv::export_to(rows, true, std::nullopt, std::nullopt)
                  .rfind("CSV export failed: ./Desktop/", 0),
              0u);
}

} // namespace
