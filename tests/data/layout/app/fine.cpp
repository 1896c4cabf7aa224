// Allowed: down, kit to base, platform to wire, own folder, libraries.
#include "overview/overview.h"
#include "base/text.h"
#include "wire/reader.h"
#include "app/app_ui.h"
#include <vector>
#include "imgui.h"
