/*
 * Keeps one translator on the application and switches what it answers. `followQtTranslation`
 * creates and installs it on first use, then tells it whether the locale is "zh"; the catalogue is
 * loaded when Chinese is first asked for.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTranslator>

namespace tarnwick {
namespace {

Q_LOGGING_CATEGORY(lcQtTexts, "tarnwick.l10n")

// Gives Qt's Chinese texts while `chinese` is set, and nothing (Qt's English sources) otherwise.
class QtTexts final : public QTranslator {
public:
    explicit QtTexts(QObject* parent)
        : QTranslator(parent)
    {
    }

    bool setChinese(bool chinese)
    {
        if (chinese && !m_loaded) {
            // Set before the load is tried, so a missing catalogue is looked for and warned of
            // once, not at every switch to Chinese.
            m_loaded = true;
            const QString file = qtChineseCatalogue();
            if (file.isEmpty() || !m_zh.load(file))
                qCWarning(lcQtTexts) << "Qt's Chinese texts are not installed; Qt's dialogs stay"
                                        " in English";
        }
        // Compares what is given, not the flag: without a catalogue, switching to Chinese changes
        // nothing and returns false.
        const bool before = givesChinese();
        m_chinese = chinese;
        return givesChinese() != before;
    }

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
        int n) const override
    {
        return givesChinese() ? m_zh.translate(context, sourceText, disambiguation, n) : QString();
    }
    [[nodiscard]] bool isEmpty() const override { return !givesChinese(); }

private:
    [[nodiscard]] bool givesChinese() const { return m_chinese && !m_zh.isEmpty(); }

    QTranslator m_zh;
    bool m_loaded = false;
    bool m_chinese = false;
};

} // namespace

QString qtChineseCatalogue()
{
    const QString file
        = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    return QFileInfo::exists(file) ? file : QString();
}

bool followQtTranslation(const QString& localeName)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // A child of the application, so it goes with it (a test may make a new one).
    static QPointer<QtTexts> texts;
    if (!texts) {
        texts = new QtTexts(app);
        // Installed while it still gives nothing; `setChinese` below decides what it answers.
        QCoreApplication::installTranslator(texts);
    }
    return texts->setChinese(localeName == u"zh");
}

} // namespace tarnwick
