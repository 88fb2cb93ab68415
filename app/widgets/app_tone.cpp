/*
 * Maps a tone to palette colours: a strong mark, a tinted surface and an ink for that surface.
 * Except for neutral, the ink is derived from the other two, so changing a tone's mark or surface
 * can change its ink as well.
 */
#include "widgets/app_tone.h"

#include "theme/app_palette.h"

namespace tarnwick {

QColor AppToneColors::mark(AppTone tone, const AppPalette& palette)
{
    switch (tone) {
    case AppTone::neutral:
        return palette.textSecondary();
    case AppTone::accent:
        return palette.accent();
    case AppTone::success:
        return palette.success();
    case AppTone::warning:
        return palette.warning();
    case AppTone::danger:
        return palette.danger();
    }
    // Reached only by a value outside the enum, which is treated as neutral.
    return palette.textSecondary();
}

QColor AppToneColors::surface(AppTone tone, const AppPalette& palette)
{
    switch (tone) {
    case AppTone::neutral:
        return palette.field();
    case AppTone::accent:
        return palette.accentSurface();
    case AppTone::success:
        return palette.successSurface();
    case AppTone::warning:
        return palette.warningSurface();
    case AppTone::danger:
        return palette.dangerSurface();
    }
    return palette.field();
}

QColor AppToneColors::ink(AppTone tone, const AppPalette& palette)
{
    // Neutral takes its colour as it is, without readable().
    if (tone == AppTone::neutral)
        return palette.textSecondary();
    return palette.readable(mark(tone, palette), surface(tone, palette));
}

}  // namespace tarnwick
