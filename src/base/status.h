// A status line that worker threads write and the GUI thread reads: the MQTT
// sender's last result, the traffic monitor's last failure, the data folder's
// last refused write. Any thread; the lock is held only to copy the text.
// A line set from an i18n::Text is read in the language of the moment.
#pragma once

#include "base/i18n.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace status {

class Line {
public:
    void set(std::optional<std::string> text)
    {
        std::optional<i18n::Text> t;
        if (text) t = i18n::Text{"", "", std::move(*text)};
        std::lock_guard lock(mutex_);
        text_ = std::move(t);
    }
    void set(i18n::Text text)
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    void clear() { set(std::nullopt); }
    // The line, or none while nothing is set.
    std::optional<std::string> get() const
    {
        std::lock_guard lock(mutex_);
        if (!text_) return std::nullopt;
        return text_->str();
    }
    // The line, or "" while nothing is set.
    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return text_ ? text_->str() : std::string();
    }

private:
    mutable std::mutex mutex_;
    std::optional<i18n::Text> text_;
};

} // namespace status
