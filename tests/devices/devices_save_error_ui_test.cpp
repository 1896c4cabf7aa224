// The devices tab without a window: a statistics store that cannot write its
// file shows why under the control row, beside the inventory's own save
// error, in the language of the moment, with the system's error number.
#include "base/i18n.h"
#include "devices/devices_ui.h"
#include "inventory/daily.h"
#include "inventory/hourly.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "scanner/scan.h"
#include "support/store_env.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace {

// The texts one frame of the tab draws, one per line (the toolkit's log).
std::string drawn_texts(headless::Context& ui, watch::Watcher& w, scan::Scanner& s)
{
    devices_ui::DevicesView view;
    std::string out;
    ui.frame([&] {
        ImGui::LogToBuffer();
        view.ui(w, s);
        out = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
    });
    return out;
}

TEST(DevicesTab, ShowsTheStatisticsStoresSaveErrors)
{
    store_env::Home home;
    hourly::reset_for_tests();
    daily::reset_for_tests();
    hourly::set_clock(store_env::fake_clock);
    daily::set_clock(store_env::fake_clock);
    store_env::NOW = 1741345200;
    // The data folder cannot be made: a file stands where it should be.
    std::filesystem::create_directories(home.dir.parent_path());
    std::ofstream(home.dir) << "in the way";
    hourly::record("n", "rx", 5, 1);
    const daily::Delta d{daily::Ip::v4(0x0A000002u), 3, 4};
    daily::record("n", std::span<const daily::Delta>(&d, 1), true);

    headless::Context ui{1200, 700, 1.0f};
    watch::Watcher w = watch::Watcher::load();
    scan::Scanner s;
    const i18n::Lang old = i18n::LANG.load();
    i18n::LANG = i18n::Lang::En;
    const std::string en = drawn_texts(ui, w, s);
    i18n::LANG = i18n::Lang::De;
    const std::string de = drawn_texts(ui, w, s);
    i18n::LANG = old;
    EXPECT_NE(en.find("Statistics not saved: hourly.tsv: Not a directory (os error 20)"), std::string::npos)
        << en;
    EXPECT_NE(en.find("Statistics not saved: daily.tsv: Not a directory (os error 20)"), std::string::npos)
        << en;
    EXPECT_NE(de.find("Statistik nicht gespeichert: hourly.tsv: "), std::string::npos) << de;
    EXPECT_NE(de.find("Statistik nicht gespeichert: daily.tsv: "), std::string::npos) << de;

    // A later good write clears the line.
    std::filesystem::remove(home.dir);
    store_env::NOW = 1741345200 + 1;
    hourly::flush();
    daily::flush();
    EXPECT_EQ(drawn_texts(ui, w, s).find("hourly.tsv"), std::string::npos);
    hourly::set_clock(nullptr);
    daily::set_clock(nullptr);
}

} // namespace
