// Choosing a private-key file, and telling whether a text looks like a private key. Reading
// the key itself is the backend's work.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace tarnwick {

struct PickedKeyFile {
    QString content; // The whole file as text.
    QString path;
};

// Opens the file dialog ("Choose" / "选择"), in ~/.ssh when there is one. Nothing when the user
// cancels; a file that cannot be read, or is not text, fails as `readKeyFileText` does.
// `english` picks the button's language until the app has a shared language service.
QCoro::Task<std::optional<PickedKeyFile>> pickPrivateKeyFile(QWidget* parent, bool english);

inline constexpr qint64 kMaxKeyFileBytes = 1024 * 1024;

// Reads a key file on a worker thread: a regular file of at most 1 MiB of UTF-8 text, else a
// StateError saying why in both languages (the system's reason where the system refused).
QCoro::Task<QString> readKeyFileText(QString path);

// "PRIVATE KEY" anywhere, or a PuTTY key header at the start after white space.
[[nodiscard]] bool looksLikePrivateKey(const QString& text);

} // namespace tarnwick
