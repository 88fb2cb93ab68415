#include "ai/ai_models_seam.h"

#include "l10n/localization.h"

namespace tarnwick::ai_models_seam {

QWidget* reviewStatusNotice(const void*)
{
    return nullptr;
}

QWidget* providerMark(const QString&, int)
{
    return nullptr;
}

} // namespace tarnwick::ai_models_seam
