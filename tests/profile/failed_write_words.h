// The words of a failed write, in English and in Chinese, the choice of language in force, and
// the fixture of the tests that read them.
#pragma once

#include "unwritable_profile.h"

#include "l10n/localization.h"

namespace tarnwick::test {

enum class Lang { en, zh };

struct Words {
    QString en;
    QString zh;
    [[nodiscard]] const QString& in(Lang lang) const { return lang == Lang::en ? en : zh; }
};

inline const Words kUnwritable {
    kCannotWrite, QStringLiteral("这个配置的数据无法写入,所以没有保存。")};
inline const Words kFull {QStringLiteral("The disk is full, so this wasn't saved."),
    QStringLiteral("磁盘已满,所以没有保存。")};

inline void use(Lang lang)
{
    if (lang == Lang::en)
        useLocalizations(AppLocalizationsEn());
    else
        useLocalizations(AppLocalizationsZh());
}

// Saves on profiles that can't be written, with the backend wording its own texts in the
// language in force too, as in the program; English again after each test.
class WordedFailures : public UnwritableProfile {
protected:
    static void SetUpTestSuite()
    {
        UnwritableProfile::SetUpTestSuite();
        installCoreLanguageHook();
    }
    static void TearDownTestSuite()
    {
        useLocalizations(AppLocalizationsEn());
        setLanguageHook({});
    }
    void TearDown() override { use(Lang::en); }
};

} // namespace tarnwick::test
