// Screen parts filled with sample rows, shared by the fit check and the render programs: the
// station's rows with files on this device only, one of them uploading.
#pragma once

#include "cloud/station_icons.h"
#include "cloud/station_table.h"

namespace tarnwick::test {

// The station's list `width` wide with three files on this device, each row as tall as the
// table draws it; the Location column shows, the Added column when the width allows.
inline StationList* sampleStationRows(int width)
{
    auto* list = new StationList;
    list->resize(width, 5 * kStationRowHeight);
    list->setColumns(true, width >= kStationAddedFrom);
    // Kept: the list asks for its rows again whenever it lays them out.
    static const struct {
        const char* name;
        const char* text;
        StationLocation::Action action;
    } rows[] = {
        {"backup.tar", "This device only · Uploading 42%", StationLocation::Action::pause},
        {"notes.md", "This device only · Waiting to upload", StationLocation::Action::none},
        {"photo.png", "This device and cloud", StationLocation::Action::none},
    };
    list->setRows(3, [](int i) {
        StationFile file;
        file.id = QString::number(i);
        file.name = QString::fromUtf8(rows[i].name);
        file.size = 4096 * (i + 1);
        StationRowData data;
        data.item = StationItem::ofFile(file);
        data.size = QStringLiteral("%1 KB").arg(4 * (i + 1));
        StationLocation at;
        at.text = QString::fromUtf8(rows[i].text);
        at.action = rows[i].action;
        at.actionIcon = station_icons::pause;
        at.actionLabel = QStringLiteral("Pause upload");
        data.location = at;
        return data;
    });
    return list;
}

} // namespace tarnwick::test
