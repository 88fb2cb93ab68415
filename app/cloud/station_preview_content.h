// What the station preview decides before it shows a file: whether a name is an image, the
// size limit of each kind, and how read bytes become text.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick {

inline constexpr int64_t kPreviewImageLimit = 33'554'432; // 32 MiB
inline constexpr int64_t kPreviewTextLimit = 1'048'576; // 1 MiB

// The part after the last "." is png, jpg, jpeg, gif, webp or bmp, in any case.
[[nodiscard]] bool isStationImage(const QString& name);
[[nodiscard]] int64_t previewLimitOf(const QString& name);
// The refusal of a file over its limit, or none when it is previewed.
[[nodiscard]] std::optional<QString> previewSizeRefusal(const QString& name, int64_t size);
// Strict UTF-8 text, or none when the bytes hold a zero byte or a malformed sequence.
[[nodiscard]] std::optional<QString> previewText(const QByteArray& bytes);
// UTF-8 with every malformed sequence replaced by U+FFFD ("Open anyway").
[[nodiscard]] QString previewTextAnyway(const QByteArray& bytes);

} // namespace tarnwick
