// Screen parts filled with sample rows, shared by the fit check and the render programs: the
// station's rows with files on this device only, one of them uploading and one, with a long
// name, over the size limit.
#pragma once

#include "cloud/station_icons.h"
#include "cloud/station_table.h"

namespace tarnwick::test {

// The station's list `width` wide with four files on this device, each row as tall as the
// table draws it; the Location and Added columns show where the width allows them.
inline StationList* sampleStationRows(int width)
{
    auto* list = new StationList;
    list->resize(width, 6 * kStationRowHeight);
    list->setColumns(width >= kStationLocationFrom, width >= kStationAddedFrom);
    // Kept: the list asks for its rows again whenever it lays them out.
    static const struct {
        const char* name;
        const char* text;
        StationLocation::Action action;
    } rows[] = {
        {"backup.tar", "This device only · Uploading 42%", StationLocation::Action::pause},
        {"notes.md", "This device only · Waiting to upload", StationLocation::Action::none},
        {"photo.png", "This device and cloud", StationLocation::Action::none},
        {"", "This device only · Over the limit", StationLocation::Action::none},
    };
    list->setRows(4, [](int i) {
        StationFile file;
        file.id = QString::number(i);
        file.name = QString::fromUtf8(rows[i].name);
        if (file.name.isEmpty()) {
            // 200 characters, as long as names come.
            while (file.name.size() < 196)
                file.name += QStringLiteral("quarterly-infrastructure-report-");
            file.name = file.name.left(196) + QStringLiteral(".pdf");
        }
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
