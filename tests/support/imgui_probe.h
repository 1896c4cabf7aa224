// Drives a headless ImGui context as a user would, for tests of whole views:
// a widget is found by its id (moving the pointer over a band of the screen
// until the widget reports itself hovered), then pressed and released there;
// text is typed and Enter pressed through the toolkit's input queue.
//
// Header-only: only tests that link the UI library include it.
#pragma once

#include "kit/headless_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace probe {

class Driver {
public:
    explicit Driver(std::function<void()> body, float width = 1200, float height = 800, float zoom = 1.0f)
        : ctx_(width, height, zoom), body_(std::move(body))
    {
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = ENTER;
        ImGui::GetIO().KeyMap[ImGuiKey_Tab] = TAB;
        ImGui::GetIO().KeyMap[ImGuiKey_End] = END;
    }

    void frame() { ctx_.frame(body_); }

    // One frame with the pointer at p, not pressed.
    void hover(ImVec2 p)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        io.MouseDown[0] = false;
        frame();
    }

    // Press and release at p, one frame each, after a frame of hovering.
    void click(ImVec2 p)
    {
        hover(p);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }

    // Finds the widget and clicks it; false when it is not on the screen.
    bool click(ImGuiID id)
    {
        auto p = find(id);
        if (!p) return false;
        click(*p);
        return true;
    }

    // The id that `label` has among the top-level items of the window whose
    // name contains `window` ("##headless" for the test's own window; a child
    // window's name holds its string id between "/" and "_").
    static ImGuiID id(const char* window, const char* label)
    {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (ImGuiWindow* w : g.Windows)
            if (std::strstr(w->Name, window)) return ImHashStr(label, 0, w->ID);
        return 0;
    }
    // A window found the same way that was drawn in the last frame; null otherwise.
    static ImGuiWindow* window(const char* part)
    {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, part) && w->Active) return w;
        return nullptr;
    }
    // The tooltip drawn in the last frame; null when none was.
    static ImGuiWindow* tooltip()
    {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return w;
        return nullptr;
    }

    // The texts one frame draws (the toolkit's log: a line per row, the
    // items of a row joined by blanks, a table's cells by " | ").
    std::string drawn()
    {
        std::string out;
        ctx_.frame([&] {
            ImGui::LogToBuffer();
            body_();
            out = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return out;
    }

    // A point where the widget is hovered: the last known one when it still
    // is, else the first of a scan (rows 5 px apart, 7 px steps) of the band
    // (the whole display when empty). Every widget hovered during a scan is
    // remembered. A disabled widget is found too (see hovered_disabled).
    std::optional<ImVec2> find(ImGuiID id, ImRect band = {})
    {
        if (auto it = seen_.find(id); it != seen_.end()) {
            hover(it->second);
            if (hovered() == id) return it->second;
        }
        if (band.GetWidth() <= 0) band = ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize);
        for (float y = band.Min.y + 2; y < band.Max.y; y += 5)
            for (float x = band.Min.x + 2; x < band.Max.x; x += 7) {
                hover(ImVec2(x, y));
                if (const ImGuiID h = hovered()) seen_.try_emplace(h, ImVec2(x, y));
                if (hovered() == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }

    // Characters into the focused text field, one frame.
    void type(const std::string& text)
    {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frame();
    }
    void press(int key)
    {
        ImGui::GetIO().KeysDown[key] = true;
        frame();
        ImGui::GetIO().KeysDown[key] = false;
        frame();
    }

    static ImGuiID hovered() { return ImGui::GetCurrentContext()->HoveredId; }
    static ImGuiID active() { return ImGui::GetCurrentContext()->ActiveId; }
    // The widget under the pointer in the last frame is disabled.
    static bool hovered_disabled() { return ImGui::GetCurrentContext()->HoveredIdDisabled; }

    static constexpr int ENTER = 257;
    static constexpr int TAB = 258;
    static constexpr int END = 259;

private:
    headless::Context ctx_;
    std::function<void()> body_;
    std::unordered_map<ImGuiID, ImVec2> seen_;
};

} // namespace probe
