// The device table's column widths and the events panel's place: pure
// arithmetic on widths the painter measured (devices_ui.cpp), so a table of
// cases can check which column yields first without a window.
#include "devices/devices_ui.h"

#include <algorithm>
#include <cmath>

namespace devices_ui {

namespace {

// Beyond what they want, name, vendor and ports grow in the proportion of
// their starting widths (points).
constexpr float NAME_SHARE = 170, VENDOR_SHARE = 150, PORTS_SHARE = 150;
constexpr float SHARES = NAME_SHARE + VENDOR_SHARE + PORTS_SHARE;

} // namespace

float table_width(const ColumnNeeds& n, float name, float vendor, float ports)
{
    float w = n.edge + n.last + n.per_column * 9.0f + name + vendor + ports;
    for (float f : n.fixed) w += f;
    return w;
}

float wanted_width(const ColumnNeeds& n)
{
    return table_width(n, std::max(n.name, n.least), std::max(n.vendor, n.least), std::max(n.ports, n.least));
}

ColumnPlan plan_columns(const ColumnNeeds& n, float visible)
{
    ColumnPlan p;
    p.width = n.fixed;
    const float room = visible - table_width(n, 0, 0, 0);
    const float name_want = std::max(n.name, n.least), vendor_want = std::max(n.vendor, n.least),
                ports_want = std::max(n.ports, n.least);
    float name = name_want, vendor = vendor_want, ports = ports_want;
    if (const float more = room - (name + vendor + ports); more >= 0) {
        name += more * NAME_SHARE / SHARES;
        vendor += more * VENDOR_SHARE / SHARES;
        ports += more * PORTS_SHARE / SHARES;
    } else {
        // The ports yield first, then the vendor, the name last: it is the
        // column people read first.
        ports = std::clamp(room - name_want - vendor_want, n.least, ports_want);
        vendor = std::clamp(room - name_want - ports, n.least, vendor_want);
        name = std::clamp(room - vendor - ports, n.least, name_want);
        p.fits = name + vendor + ports <= room + 0.5f;
    }
    // Whole pixels, rounded down: what is left over goes to the forget column,
    // which takes the rest of the width.
    p.width[1] = std::floor(name);
    p.width[3] = std::floor(vendor);
    p.width[5] = std::floor(ports);
    return p;
}

EventsPlace place_events(float avail, float splitter, float table_need, float preferred, float least)
{
    const float room = avail - splitter - table_need;
    if (room >= least) return {true, std::max(least, std::min(preferred, room))};
    // Under the table only when the table then fits: else the panel stays
    // beside at its least and the table keeps the whole height (it scrolls
    // sideways either way).
    if (table_need <= avail) return {false, 0};
    return {true, least};
}

} // namespace devices_ui
