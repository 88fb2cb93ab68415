// Stored and diagnostic names of small enumerations, from one table per enumeration:
//
//     constexpr EnumNames<AppearanceMode, 3> kNames{u"AppearanceMode", {u"system", u"light",
//     u"dark"}}; kNames.name(mode);                     // "light" kNames.fromName(text, fallback);
//     // the value named so, else the fallback kNames.debugName(mode);                //
//     "AppearanceMode.light"
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>

namespace tarnwick {

template <class E, std::size_t N> struct EnumNames {
    const char16_t* type;
    std::array<const char16_t*, N> names; // in declaration order

    [[nodiscard]] QString name(E value) const
    {
        return QString::fromUtf16(names[static_cast<std::size_t>(value)]);
    }
    [[nodiscard]] E fromName(QStringView text, E fallback) const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (text == QStringView(names[i]))
                return static_cast<E>(i);
        return fallback;
    }
    [[nodiscard]] QString debugName(E value) const
    {
        return QString::fromUtf16(type) + u'.' + name(value);
    }
};

} // namespace tarnwick
